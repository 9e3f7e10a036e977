"""The built module read by pefile, independently of the project's own reader.

Offsets and values below are the record tables' own numbers, written out here
on purpose: a mistake shared by the module's definitions and the host's reader
cannot pass this test.
"""
import os
import struct
import sys
import unittest


from pefile_image import ModuleImage

GAU = os.environ.get("GAUGE_FILE") or sys.argv[1]

IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000


M = ModuleImage(GAU)


class Fields:
    """Checks a record word by word: every address is relocated and lies in the
    image, every other word is left alone by the loader."""

    def __init__(self, test, record, size):
        self.test, self.record, self.size = test, record, size
        self.seen = set()

    def address(self, offset):
        self.seen.add(offset)
        where = self.record + offset
        self.test.assertTrue(M.is_relocated(where), f"address at +{offset} is not relocated")
        target = M.u32(where)
        self.test.assertTrue(M.base <= target < M.base + M.size, f"+{offset} points outside the image")
        return target

    def value(self, offset, expected):
        self.seen.add(offset)
        where = self.record + offset
        self.test.assertFalse(M.is_relocated(where), f"value at +{offset} is relocated")
        self.test.assertEqual(M.u32(where), expected & 0xFFFFFFFF, f"word at +{offset}")

    def rest_zero(self):
        for offset in range(0, self.size, 4):
            if offset not in self.seen:
                self.value(offset, 0)


def read_linkage(test):
    f = Fields(test, M.exports["Linkage"], 32)
    f.value(0, 0x13)
    init, deinit, header = f.address(4), f.address(8), f.address(24)
    f.value(28, 0)
    f.rest_zero()
    return init, deinit, header


class ExportsAndHeaders(unittest.TestCase):
    def test_exactly_two_data_exports_by_name_and_ordinal(self):
        symbols = M.pe.DIRECTORY_ENTRY_EXPORT.symbols
        self.assertEqual(sorted((s.ordinal, s.name.decode()) for s in symbols),
                         [(1, "ImportTable"), (2, "Linkage")])
        for s in symbols:
            section = M.section_of(M.base + s.address)
            self.assertTrue(section.Characteristics & IMAGE_SCN_MEM_WRITE, s.name)
            self.assertFalse(section.Characteristics & IMAGE_SCN_MEM_EXECUTE, s.name)
        name_rva = M.pe.DIRECTORY_ENTRY_EXPORT.struct.Name
        self.assertEqual(M.pe.get_string_at_rva(name_rva), b"Quarn_Zr80.gas_producer.gau")
        self.assertEqual(M.pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp, 0)

    def test_imports_nothing(self):
        self.assertFalse(getattr(M.pe, "DIRECTORY_ENTRY_IMPORT", []))
        self.assertEqual(M.pe.OPTIONAL_HEADER.DATA_DIRECTORY[1].Size, 0)

    def test_relocatable_hardened_stripped_dll(self):
        fh, oh = M.pe.FILE_HEADER, M.pe.OPTIONAL_HEADER
        self.assertEqual(fh.Machine, 0x14C)
        self.assertTrue(fh.Characteristics & 0x2000, "DLL")
        self.assertFalse(fh.Characteristics & 0x0001, "relocations stripped")
        self.assertEqual(fh.TimeDateStamp, 0)
        self.assertEqual((fh.PointerToSymbolTable, fh.NumberOfSymbols), (0, 0))
        self.assertEqual(oh.DllCharacteristics & 0x0140, 0x0140, "DYNAMICBASE and NXCOMPAT")
        for index, name in [(3, "exception"), (6, "debug"), (9, "TLS"), (1, "import")]:
            self.assertEqual(oh.DATA_DIRECTORY[index].Size, 0, name)
        for s in M.pe.sections:
            name = s.Name.rstrip(b"\0").decode()
            self.assertFalse(name.startswith((".debug", ".eh_frame", ".tls", ".idata")), name)
            both = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE
            self.assertNotEqual(s.Characteristics & both, both, f"{name} is writable and executable")

    def test_entry_point_answers_one_and_does_nothing_else(self):
        entry = M.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        # mov eax, 1; ret 12
        self.assertEqual(M.pe.get_data(entry, 8), bytes.fromhex("b801000000c20c00"))


class FileLayout(unittest.TestCase):
    """Protections, data directories and the file's packing."""

    def section_holding(self, index):
        d = M.pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        self.assertGreater(d.Size, 0)
        section = M.section_of(M.base + d.VirtualAddress)
        end = d.VirtualAddress + d.Size
        self.assertLessEqual(end, section.VirtualAddress + section.SizeOfRawData, "directory runs past its section")
        return section

    def test_code_and_tables_are_not_writable(self):
        entry = M.section_of(M.base + M.pe.OPTIONAL_HEADER.AddressOfEntryPoint)
        self.assertTrue(entry.Characteristics & IMAGE_SCN_MEM_EXECUTE)
        self.assertFalse(entry.Characteristics & IMAGE_SCN_MEM_WRITE, "code is writable")
        for index, name in [(0, "export"), (2, "resource"), (5, "base relocation")]:
            section = self.section_holding(index)
            self.assertFalse(section.Characteristics & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE),
                             f"{name} table is writable or executable")

    def test_base_relocation_blocks_fill_their_directory_exactly(self):
        # The loader walks blocks for the directory's whole size: a byte too
        # many would be read as another block.
        d = M.pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
        at, end = d.VirtualAddress, d.VirtualAddress + d.Size
        while at < end:
            page, size = struct.unpack("<II", M.pe.get_data(at, 8))
            self.assertGreaterEqual(size, 8)
            self.assertEqual(size % 4, 0)
            at += size
        self.assertEqual(at, end)

    def test_no_padding_beyond_the_file_alignment(self):
        # Each section's file data ends in the block that holds its last
        # nonzero byte; the loader fills the rest of its memory with zeros.
        oh = M.pe.OPTIONAL_HEADER
        align = oh.FileAlignment
        round_up = lambda n: -(-n // align) * align
        headers = M.pe.sections[0].get_file_offset() + 40 * len(M.pe.sections)
        self.assertEqual(oh.SizeOfHeaders, round_up(headers))
        offset = oh.SizeOfHeaders
        for s in M.pe.sections:
            self.assertEqual(s.PointerToRawData, offset, s.Name)
            self.assertLessEqual(s.SizeOfRawData, round_up(s.Misc_VirtualSize), s.Name)
            memory = M.bytes(M.base + s.VirtualAddress, s.Misc_VirtualSize)
            self.assertEqual(s.SizeOfRawData, round_up(len(memory.rstrip(b"\0"))), s.Name)
            offset += s.SizeOfRawData
        self.assertEqual(os.path.getsize(GAU), offset)

    def test_records_in_zero_fill_read_as_zero(self):
        # The last record's tail lies beyond .data's file data: the mapped
        # image, as a loader lays it out, holds zeros there.
        data = next(s for s in M.pe.sections if s.Name.startswith(b".data"))
        self.assertLess(data.SizeOfRawData, data.Misc_VirtualSize, "no zero fill to check")
        filled = M.bytes(M.base + data.VirtualAddress + data.SizeOfRawData,
                         data.Misc_VirtualSize - data.SizeOfRawData)
        self.assertEqual(filled, bytes(len(filled)))

    def test_resource_directory_opens_its_section_with_exports_and_relocations_inside_it(self):
        # Tools that find resources by section name read the tree from the
        # start of .rsrc; the export directory and the base relocations sit
        # inside the tree's span (between its tables and the resource data),
        # where no such tool takes them for a second tree.
        directory = M.pe.OPTIONAL_HEADER.DATA_DIRECTORY
        rsrc = next(s for s in M.pe.sections if s.Name.rstrip(b"\0") == b".rsrc")
        self.assertEqual(directory[2].VirtualAddress, rsrc.VirtualAddress)
        self.assertEqual(directory[2].Size, rsrc.Misc_VirtualSize)
        data_start = min(e.directory.entries[0].data.struct.OffsetToData
                         for t in M.pe.DIRECTORY_ENTRY_RESOURCE.entries for e in t.directory.entries)
        for index in (0, 5):
            d = directory[index]
            self.assertGreater(d.VirtualAddress, rsrc.VirtualAddress)
            self.assertLessEqual(d.VirtualAddress + d.Size, data_start)

    def test_header_checksum(self):
        self.assertEqual(M.pe.OPTIONAL_HEADER.CheckSum, M.pe.generate_checksum())


class Records(unittest.TestCase):
    def code_address(self, address):
        section = M.section_of(address)
        self.assertTrue(section.Characteristics & IMAGE_SCN_MEM_EXECUTE, hex(address))

    def test_import_table(self):
        f = Fields(self, M.exports["ImportTable"], 16)
        f.value(0, 0x0F)
        f.rest_zero()  # the service table's address is the host's to write

    def test_linkage_names_module_routines_and_one_gauge(self):
        init, deinit, header = read_linkage(self)
        self.code_address(init)
        self.code_address(deinit)
        # Both module routines do nothing: a bare return.
        self.assertEqual(M.bytes(init, 1), b"\xc3")
        self.assertEqual(M.bytes(deinit, 1), b"\xc3")

    def test_gauge_header(self):
        header = read_linkage(self)[2]
        f = Fields(self, header, 88)
        f.value(0, 610)
        self.assertEqual(M.cstring(f.address(4)), "Quarn_Zr80.gas_producer")
        elements = f.address(8)
        routines = [f.address(offset) for offset in range(12, 40, 4)]
        for r in routines:
            self.code_address(r)
        self.assertEqual(len(set(routines)), 7)
        f.value(44, 283)
        f.rest_zero()

        lst = Fields(self, elements, 8)
        background = lst.address(0)
        lst.value(4, 0)

        bg = Fields(self, background, 80)
        bg.value(0, 0)          # static image
        bg.value(4, 4096)       # the dial face
        self.assertEqual(bg.address(32), header)
        if M.u32(background + 40):
            children = bg.address(40)
            self.assertTrue(M.is_relocated(children))
        bg.value(44, 0)
        bg.value(48, 0x4001)
        bg.rest_zero()          # positions (0, 0), host image field and tail

    def test_mouse_regions_end_with_minus_one(self):
        def entry(kind, help_number):
            words = [kind, 0, 0, 0, 0, 0xFFFFFFFF, help_number, 0, 0, 0, 0]
            return struct.pack("<11I", *words)

        regions = entry(1, 0xA609) + entry(3, 0) + entry(0, 0)
        data = next(s for s in M.pe.sections if s.Name.startswith(b".data")).get_data()
        self.assertEqual(data.count(regions), 1, "the three-entry region list")

    def test_prepared_host_variables(self):
        data = next(s for s in M.pe.sections if s.Name.startswith(b".data")).get_data()
        for identifier in (154, 136):
            record = struct.pack("<I", identifier) + bytes(24)
            self.assertEqual(data.count(record), 1, f"variable {identifier}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
