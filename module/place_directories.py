#!/usr/bin/env python3
"""Finishes the linked module (see module.ld for the layout it starts from).

1. The read-only section .rsrc opens with the resource directory, as tools
   that read resources by section name expect (objdump, llvm-readobj, resource
   editors); Windows and pefile follow the data directory and are content
   either way. The linker leaves the export directory and the base relocations
   after the resource tree, where such a tool would take them for a second,
   corrupt tree, so they move in between the tree's tables and the resource
   data, inside the tree's span: the data moves up by as much, and its data
   entries with it. The linker writes the export directory's inner addresses
   as if the directory began its section; they are rebased to where it ends up.
2. Zero bytes at the end of .data are left to the loader, which fills a
   section's memory beyond its file data with zeros: the file keeps only the
   blocks up to the last nonzero byte (module.ld puts a record that ends in
   zero words last).
3. The export, resource and base relocation data directories are written
   (the linker fills them only from sections of those names, each of which
   would cost a file block and a header entry), .rsrc is made read-only, the
   symbol table that marked the tables is dropped, and the header checksum
   recomputed.

Usage: place_directories.py IMAGE NM"""
import struct
import subprocess
import sys

EXPORT, RESOURCE, BASE_RELOCATION = 0, 2, 5
SCN_MEM_WRITE = 0x80000000
FILE_RELOCS_STRIPPED = 0x0001  # set by the linker when it sees no .reloc section
SUBDIRECTORY = NAMED = 0x80000000
DATA_ALIGNMENT = 8  # of resource data, as windres lays it out


def fail(message):
    sys.exit(f"place_directories: {message}")


def symbols(nm, image):
    out = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
    return {name: int(value, 16) for value, _, name in
            (line.split() for line in out.splitlines() if len(line.split()) == 3)}


def checksum(data, field):
    """The PE image checksum: 16-bit one's-complement-style sum of the file
    without its checksum field, plus the file length."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for (word,) in struct.iter_unpack("<H", padded[field:field + 4]):
        total -= word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def round_up(n, align):
    return -(-n // align) * align


class Section:
    def __init__(self, data, header):
        self.header = header
        self.name = bytes(data[header:header + 8]).rstrip(b"\0").decode()
        (self.virtual_size, self.rva, self.raw_size, self.raw_pointer) = struct.unpack_from("<IIII", data, header + 8)
        self.flags = struct.unpack_from("<I", data, header + 36)[0]


def resource_tree(content):
    """(end of the tables, offsets of the data entries) of the resource tree at
    the start of `content`: directory tables, name strings and data entries
    come first; the resource data they point to follows."""
    tables_end, leaves, todo, seen = 0, [], [0], set()
    while todo:
        table = todo.pop()
        if table in seen or table + 16 > len(content):
            fail("malformed resource tree")
        seen.add(table)
        named, numbered = struct.unpack_from("<HH", content, table + 12)
        tables_end = max(tables_end, table + 16 + 8 * (named + numbered))
        for k in range(named + numbered):
            name, target = struct.unpack_from("<II", content, table + 16 + 8 * k)
            if name & NAMED:
                at = name & ~NAMED
                tables_end = max(tables_end, at + 2 + 2 * struct.unpack_from("<H", content, at)[0])
            if target & SUBDIRECTORY:
                todo.append(target & ~SUBDIRECTORY)
            else:
                leaves.append(target)
                tables_end = max(tables_end, target + 16)
    return tables_end, leaves


def rebase_exports(directory, linked_rva, section_rva, new_rva):
    """The export directory's own addresses (its name, its three tables and
    the name pointers) moved to `new_rva`. The linker wrote them relative to
    either the directory's linked place or, as GNU ld does outside a section
    of its own, the start of its section; the name tells which."""
    size = len(directory)
    name = struct.unpack_from("<I", directory, 12)[0]
    base = linked_rva if linked_rva <= name < linked_rva + size else section_rva

    def moved(rva):
        if not 0 <= rva - base < size:
            fail(f"export directory address {rva:#x} lies outside the directory")
        return rva - base + new_rva

    out = bytearray(directory)
    names = struct.unpack_from("<I", out, 24)[0]
    for field in (12, 28, 32, 36):
        struct.pack_into("<I", out, field, moved(struct.unpack_from("<I", out, field)[0]))
    name_table = struct.unpack_from("<I", directory, 32)[0] - base
    for k in range(names):
        at = name_table + 4 * k
        struct.pack_into("<I", out, at, moved(struct.unpack_from("<I", out, at)[0]))
    functions, count = struct.unpack_from("<I", directory, 28)[0] - base, struct.unpack_from("<I", directory, 20)[0]
    for k in range(count):
        if 0 <= struct.unpack_from("<I", directory, functions + 4 * k)[0] - linked_rva < size:
            fail("an export forwards into the export directory")
    return bytes(out)


def main(image, nm):
    marks = symbols(nm, image)
    data = bytearray(open(image, "rb").read())
    coff = struct.unpack_from("<I", data, 0x3C)[0] + 4
    count, symbol_table, _, optional_size = struct.unpack_from("<HxxxxIIH", data, coff + 2)
    optional = coff + 20
    image_base, section_alignment, file_alignment = struct.unpack_from("<III", data, optional + 28)
    directories = optional + 96
    sections = [Section(data, optional + optional_size + 40 * i) for i in range(count)]
    by_name = {s.name: s for s in sections}
    if symbol_table and symbol_table < max(s.raw_pointer + s.raw_size for s in sections):
        fail(f"{image}: symbol table inside the sections")

    def table(mark):
        start, end = marks.get(mark + "_start__"), marks.get(mark + "_end__")
        if start is None or end is None or end <= start:
            fail(f"{image}: no table between {mark}_start__ and {mark}_end__")
        return start - image_base, end - start

    resources, exports, relocations = table("__resources"), table("__export_directory"), table("__base_relocations")
    rsrc = by_name[".rsrc"]
    if resources[0] != rsrc.rva or not resources[0] + resources[1] <= exports[0] < relocations[0]:
        fail(f"{image}: .rsrc is not resources, export directory, base relocations (module.ld)")
    contents = {s.name: bytes(data[s.raw_pointer:s.raw_pointer + min(s.raw_size, s.virtual_size)]) for s in sections}

    def part(rva, size):
        return contents[".rsrc"][rva - rsrc.rva:rva - rsrc.rva + size]

    # 1. Tables, export directory, base relocations, resource data.
    tree = part(*resources)
    tables_end, leaves = resource_tree(tree)
    data_start = min(struct.unpack_from("<I", tree, leaf)[0] for leaf in leaves) - rsrc.rva
    if data_start < tables_end or data_start % DATA_ALIGNMENT:
        fail(f"{image}: resource data does not follow the resource tables")
    export_rva = rsrc.rva + data_start
    export_directory = rebase_exports(part(*exports), exports[0], rsrc.rva, export_rva)
    moved_in = export_directory + part(*relocations)
    moved_in += bytes(round_up(len(moved_in), DATA_ALIGNMENT) - len(moved_in))
    tree = bytearray(tree)
    for leaf in leaves:
        struct.pack_into("<I", tree, leaf, struct.unpack_from("<I", tree, leaf)[0] + len(moved_in))
    contents[".rsrc"] = bytes(tree[:data_start]) + moved_in + bytes(tree[data_start:])
    rsrc.virtual_size = len(contents[".rsrc"])
    spans = {EXPORT: (export_rva, exports[1]),
             BASE_RELOCATION: (export_rva + exports[1], relocations[1]),
             RESOURCE: (rsrc.rva, rsrc.virtual_size)}
    rsrc.flags &= ~SCN_MEM_WRITE

    # 2. .data's trailing zeros to the loader.
    record_data = contents[".data"]
    contents[".data"] = record_data.rstrip(b"\0")

    # 3. Sections laid out again, headers rewritten.
    offset = sections[0].raw_pointer
    initialized = 0
    for s in sections:
        body = contents[s.name]
        s.raw_pointer, s.raw_size = offset, round_up(len(body), file_alignment)
        offset += s.raw_size
        if s.name != ".text":
            initialized += s.raw_size
        struct.pack_into("<IIII", data, s.header + 8, s.virtual_size, s.rva, s.raw_size, s.raw_pointer)
        struct.pack_into("<I", data, s.header + 36, s.flags)
    body = bytearray(data[:sections[0].raw_pointer])
    for s in sections:
        body += contents[s.name] + bytes(s.raw_size - len(contents[s.name]))
    data = body
    for index, (rva, size) in spans.items():
        struct.pack_into("<II", data, directories + 8 * index, rva, size)
    struct.pack_into("<I", data, optional + 8, initialized)  # SizeOfInitializedData
    last = sections[-1]
    struct.pack_into("<I", data, optional + 56, round_up(last.rva + last.virtual_size, section_alignment))

    struct.pack_into("<II", data, coff + 8, 0, 0)  # no symbol table
    characteristics = struct.unpack_from("<H", data, coff + 18)[0]
    struct.pack_into("<H", data, coff + 18, characteristics & ~FILE_RELOCS_STRIPPED)
    field = optional + 64
    struct.pack_into("<I", data, field, checksum(bytes(data), field))
    open(image, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
