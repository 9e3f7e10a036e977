"""Faulty fixtures made from the built module: a copy with a few bytes
changed, addressed as the records are (by virtual address at the preferred
base), by file header field, or as a bitmap's colours and pixels. pefile
finds where each byte lives."""
import os
import struct
import tempfile

import pefile

from pefile_image import ModuleImage


class PatchedModule:
    def __init__(self, source):
        self.rec = ModuleImage(source)
        with open(source, "rb") as f:
            self.data = bytearray(f.read())

    def offset(self, address):
        return self.rec.pe.get_offset_from_rva(self.rec.rva(address))

    def put(self, address, raw):
        at = self.offset(address)
        self.data[at:at + len(raw)] = raw
        return self

    def code(self, address, raw):
        """Machine code in place of what is at `address`. Relocations of
        words it overlaps become padding: at another base the loader would
        otherwise add to bytes of the new code."""
        rva = self.rec.rva(address)
        for block in getattr(self.rec.pe, "DIRECTORY_ENTRY_BASERELOC", []):
            for e in block.entries:
                if e.type != 0 and rva - 4 < e.rva < rva + len(raw):
                    self.data[e.struct.get_file_offset():e.struct.get_file_offset() + 2] = b"\0\0"
        return self.put(address, raw)

    def u32(self, address, value):
        return self.put(address, struct.pack("<I", value & 0xFFFFFFFF))

    def f64(self, address, value):
        return self.put(address, struct.pack("<d", value))

    def header_u16(self, offset, value):
        """A field of the optional header, by its offset there."""
        at = self.rec.pe.OPTIONAL_HEADER.get_file_offset() + offset
        self.data[at:at + 2] = struct.pack("<H", value)
        return self

    def header_u32(self, file_offset, value):
        self.data[file_offset:file_offset + 4] = struct.pack("<I", value)
        return self

    def bitmap(self, number):
        """Bitmap resource `number` of the copy, changed in place."""
        [lang] = [lang for t in self.rec.pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == pefile.RESOURCE_TYPE["RT_BITMAP"]
                  for n in t.directory.entries if n.id == number for lang in n.directory.entries]
        return Bitmap(self.data, self.rec.pe.get_offset_from_rva(lang.data.struct.OffsetToData))

    def write(self, folder, name):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(self.data)
        return path


class Bitmap:
    """An 8-bit bitmap's colour table and pixels, read and written in the
    file's bytes: colours as (red, green, blue), pixels by (x, y) from the
    top-left, as the picture shows."""

    def __init__(self, data, at):
        self.data, self.at = data, at
        header_size, self.width, self.height = struct.unpack_from("<Iii", data, at)
        self.colours = at + header_size
        self.rows = self.colours + 256 * 4
        self.stride = (self.width + 3) & ~3

    def colour(self, index):
        b, g, r = self.data[self.colours + 4 * index:self.colours + 4 * index + 3]
        return r, g, b

    def set_colour(self, index, rgb):
        r, g, b = rgb
        self.data[self.colours + 4 * index:self.colours + 4 * index + 3] = bytes((b, g, r))

    def _offset(self, xy):
        x, y = xy
        return self.rows + (self.height - 1 - y) * self.stride + x

    def __getitem__(self, xy):
        return self.data[self._offset(xy)]

    def __setitem__(self, xy, index):
        self.data[self._offset(xy)] = index

    def points(self):
        return ((x, y) for y in range(self.height) for x in range(self.width))


class GaugeRecords:
    """Addresses of the shipped gauge's records, read with pefile."""

    def __init__(self, rec):
        self.rec = rec
        self.linkage = rec.exports["Linkage"]
        self.header = rec.u32(self.linkage + 24)
        self.root = rec.u32(rec.u32(self.header + 8))
        self.sub_dial = rec.u32(rec.u32(self.root + 40))
        self.main = rec.u32(rec.u32(self.sub_dial + 40))
        self.entry = rec.base + rec.pe.OPTIONAL_HEADER.AddressOfEntryPoint

    def scale_entry(self, needle, index):
        return self.rec.u32(needle + 112) + 24 * index
