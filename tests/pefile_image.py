"""The built module's image as pefile lays it out at its preferred base, read by
address: the tests' independent reader, shared by every pefile-based test."""
import struct

import pefile


class ModuleImage:
    def __init__(self, path):
        self.pe = pefile.PE(path)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.size = self.pe.OPTIONAL_HEADER.SizeOfImage
        self.image = self.pe.get_memory_mapped_image()
        highlow = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]
        self.relocated = {e.rva for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])
                          for e in block.entries if e.type == highlow}
        self.exports = {s.name.decode(): self.base + s.address
                        for s in self.pe.DIRECTORY_ENTRY_EXPORT.symbols}

    def rva(self, address):
        return address - self.base

    def bytes(self, address, n):
        rva = self.rva(address)
        assert 0 <= rva and rva + n <= len(self.image), hex(address)
        return self.image[rva:rva + n]

    def u32(self, address):
        return struct.unpack("<I", self.bytes(address, 4))[0]

    def i32(self, address):
        return struct.unpack("<i", self.bytes(address, 4))[0]

    def f64(self, address):
        return struct.unpack("<d", self.bytes(address, 8))[0]

    def point(self, address):
        return (self.i32(address), self.i32(address + 4))

    def cstring(self, address):
        return self.pe.get_string_at_rva(self.rva(address)).decode("ascii")

    def is_relocated(self, address):
        return self.rva(address) in self.relocated

    def section_of(self, address):
        return self.pe.get_section_by_rva(self.rva(address))
