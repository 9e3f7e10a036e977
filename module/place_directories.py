#!/usr/bin/env python3
"""Finishes the linked module: points the export, resource and base
relocation data directories at the tables that module.ld placed together in
the resource section,
makes that section read-only, drops the symbol table that marked the tables,
and recomputes the header checksum.

The linker fills those two directories only from sections of their own
names, each of which would cost a 512-byte file block and a header entry.

Usage: place_directories.py IMAGE NM"""
import struct
import subprocess
import sys

EXPORT, RESOURCE, BASE_RELOCATION = 0, 2, 5
MARKS = {EXPORT: "__export_directory", RESOURCE: "__resources", BASE_RELOCATION: "__base_relocations"}
SCN_MEM_WRITE = 0x80000000
FILE_RELOCS_STRIPPED = 0x0001  # set by the linker when it sees no .reloc section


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


def main(image, nm):
    marks = symbols(nm, image)
    data = bytearray(open(image, "rb").read())
    coff = struct.unpack_from("<I", data, 0x3C)[0] + 4
    sections, symbol_table, _, optional_size = struct.unpack_from("<HxxxxIIH", data, coff + 2)
    optional = coff + 20
    image_base = struct.unpack_from("<I", data, optional + 28)[0]
    directories = optional + 96

    for index, mark in MARKS.items():
        start, end = marks.get(mark + "_start__"), marks.get(mark + "_end__")
        if start is None or end is None or end <= start:
            fail(f"{image}: no table between {mark}_start__ and {mark}_end__")
        struct.pack_into("<II", data, directories + 8 * index, start - image_base, end - start)

    table = optional + optional_size
    file_end = 0
    for i in range(sections):
        header = table + 40 * i
        name = bytes(data[header:header + 8]).rstrip(b"\0")
        raw_size, raw_pointer = struct.unpack_from("<II", data, header + 16)
        file_end = max(file_end, raw_size + raw_pointer)
        if name == b".rsrc":
            flags = struct.unpack_from("<I", data, header + 36)[0]
            struct.pack_into("<I", data, header + 36, flags & ~SCN_MEM_WRITE)

    if symbol_table and symbol_table < file_end:
        fail(f"{image}: symbol table inside the sections")
    struct.pack_into("<II", data, coff + 8, 0, 0)  # no symbol table
    characteristics = struct.unpack_from("<H", data, coff + 18)[0]
    struct.pack_into("<H", data, coff + 18, characteristics & ~FILE_RELOCS_STRIPPED)
    del data[file_end:]
    field = optional + 64
    struct.pack_into("<I", data, field, checksum(bytes(data), field))
    open(image, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
