"""Resources of the built module, read with pefile and decoded here with
struct alone, so that nothing of the project's own readers is involved."""
import math
import os
import struct
import sys

import pefile

GAU = os.environ.get("GAUGE_FILE") or sys.argv[1]

RT_BITMAP = 2
RT_VERSION = 16
LANG_EN_US = 0x0409


def resources(path=GAU):
    """{(type, number): [(language, bytes), ...]} for every resource."""
    pe = pefile.PE(path)
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found.setdefault((rtype.id, name.id), []).append((lang.id, data))
    return found


class Dib:
    """An 8-bit palettised DIB: header fields, palette of (r, g, b), and
    pixels addressed top-down as (x, y)."""

    def __init__(self, data):
        (self.header_size, self.width, self.height, self.planes, self.bits,
         self.compression, self.image_size, self.x_resolution, self.y_resolution,
         self.colours_used, self.colours_important) = struct.unpack_from("<IiiHHIIiiII", data, 0)
        self.palette = []
        for i in range(256):
            b, g, r, zero = struct.unpack_from("4B", data, 40 + 4 * i)
            self.palette.append((r, g, b))
        self.stride = (self.width + 3) & ~3
        self.rows_at = 40 + 1024
        self.data = data

    def index(self, x, y):
        return self.data[self.rows_at + (self.height - 1 - y) * self.stride + x]

    def colour(self, x, y):
        return self.palette[self.index(x, y)]

    def bilinear(self, fx, fy):
        """Colour at a point where pixel (x, y) has its centre at (x, y)."""
        x0, y0 = math.floor(fx), math.floor(fy)
        tx, ty = fx - x0, fy - y0
        out = [0.0, 0.0, 0.0]
        for dx, dy, w in ((0, 0, (1 - tx) * (1 - ty)), (1, 0, tx * (1 - ty)),
                          (0, 1, (1 - tx) * ty), (1, 1, tx * ty)):
            c = self.colour(x0 + dx, y0 + dy)
            for k in range(3):
                out[k] += w * c[k]
        return tuple(out)


def bitmap(number):
    (lang, data), = resources()[(RT_BITMAP, number)]
    return Dib(data)


def polar(centre, degrees, radius):
    """Point `radius` from `centre`, `degrees` clockwise from straight up."""
    a = math.radians(degrees)
    return centre[0] + radius * math.sin(a), centre[1] - radius * math.cos(a)


def angle_of(centre, point):
    a = math.degrees(math.atan2(point[0] - centre[0], centre[1] - point[1]))
    return a % 360
