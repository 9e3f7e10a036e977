"""Compares the project's PE reader (through pe_dump) with pefile, on the built
module and on the synthesized samples, so that a misreading shared by our
reader and our sample builder cannot hide."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import pefile

PE_DUMP, PE_SAMPLES = sys.argv[1], sys.argv[2]
GAU = os.environ["GAUGE_FILE"]
OTHER_BASE = 0x00400000


def ours(path, map_to=None):
    args = [PE_DUMP, path]
    if map_to:
        args += ["--map", hex(map_to[0]), map_to[1]]
    return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)


def resources_of(pe):
    out = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id is None:
            continue
        for i in t.directory.entries:
            if i.id is None:
                continue
            for lang in i.directory.entries:
                out.append([t.id, i.id, lang.id, lang.data.struct.Size])
    return out


def version_of(pe):
    ffi = pe.VS_FIXEDFILEINFO[0]
    fixed = [ffi.Signature, ffi.StrucVersion, ffi.FileVersionMS, ffi.FileVersionLS, ffi.ProductVersionMS,
             ffi.ProductVersionLS, ffi.FileFlagsMask, ffi.FileFlags, ffi.FileOS, ffi.FileType, ffi.FileSubtype,
             ffi.FileDateMS, ffi.FileDateLS]
    strings, translations, table = [], [], None
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for st in info.StringTable:
                table = st.LangID.decode()
                strings = [[k.decode(), v.decode()] for k, v in st.entries.items()]
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                # pefile lists language and code page in turn: "0x0409 0x04b0 ..."
                words = [int(w, 16) for w in var.entry[b"Translation"].split()]
                translations += [list(pair) for pair in zip(words[::2], words[1::2])]
    return {"fixed": fixed, "table": table, "strings": strings, "translations": translations}


class AgreesWithPefile:
    path = None

    def setUp(self):
        self.pe = pefile.PE(self.path)
        self.ours = ours(self.path)

    def test_headers_and_sections(self):
        oh = self.pe.OPTIONAL_HEADER
        self.assertEqual(self.ours["base"], oh.ImageBase)
        self.assertEqual(self.ours["image_size"], oh.SizeOfImage)
        self.assertEqual(self.ours["entry"], oh.AddressOfEntryPoint)
        self.assertEqual(self.ours["dll_characteristics"], oh.DllCharacteristics)
        theirs = [[s.Name.rstrip(b"\0").decode(), s.VirtualAddress, s.Misc_VirtualSize, s.PointerToRawData,
                   s.SizeOfRawData, s.Characteristics] for s in self.pe.sections]
        self.assertEqual(self.ours["sections"], theirs)

    def test_exports_and_imports(self):
        exp = self.pe.DIRECTORY_ENTRY_EXPORT
        theirs = [[s.ordinal, s.address, s.name.decode() if s.name else ""] for s in exp.symbols]
        self.assertEqual(self.ours["exports"], theirs)
        self.assertEqual(self.ours["dll_name"], exp.name.decode())
        imports = [i.dll.decode() for i in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]
        self.assertEqual(self.ours["imports"], imports)

    def test_relocations(self):
        theirs = [e.rva for block in self.pe.DIRECTORY_ENTRY_BASERELOC for e in block.entries if e.type == 3]
        self.assertEqual(self.ours["relocations"], theirs)

    def test_resources_and_version(self):
        self.assertEqual(self.ours["resources"], resources_of(self.pe))
        self.assertEqual(self.ours["version"], version_of(self.pe))

    def test_layout_at_another_base(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "mapped")
            ours(self.path, (OTHER_BASE, out))
            with open(out, "rb") as f:
                mapped = f.read()
        self.pe.relocate_image(OTHER_BASE)
        theirs = self.pe.get_memory_mapped_image(ImageBase=OTHER_BASE)
        self.assertEqual(len(mapped), self.pe.OPTIONAL_HEADER.SizeOfImage)
        # pefile keeps headers up to the first section and may stop at the
        # last section's raw end; compare every section's virtual range.
        for s in self.pe.sections:
            start, end = s.VirtualAddress, s.VirtualAddress + s.Misc_VirtualSize
            self.assertEqual(mapped[start:end], theirs[start:end].ljust(end - start, b"\0"), s.Name)


class Module(AgreesWithPefile, unittest.TestCase):
    path = GAU


_samples = tempfile.TemporaryDirectory()
subprocess.run([PE_SAMPLES, _samples.name], check=True)


class Sample(AgreesWithPefile, unittest.TestCase):
    path = os.path.join(_samples.name, "sample.dll")


class SampleWithImports(AgreesWithPefile, unittest.TestCase):
    path = os.path.join(_samples.name, "sample_imports.dll")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
