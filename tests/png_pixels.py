"""Reads the 8-bit RGBA, non-interlaced PNG files that gaugehost writes, and
walks the chunks of any PNG file.

Hand-written: Debian's Python here has no imaging library, and this one
layout is all the tests need.
"""
import struct
import zlib


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def chunks(data):
    """Every chunk after the signature as (type, body) pairs, type as a str;
    raises ValueError if the signature is missing, a chunk is cut short or a
    checksum is wrong."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    out, at = [], 8
    while at < len(data):
        if len(data) - at < 12:
            raise ValueError("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if len(data) - at - 12 < length:
            raise ValueError("truncated chunk")
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            raise ValueError(f"bad checksum in chunk {kind!r}")
        out.append((kind.decode("latin-1"), body))
        at += 12 + length
    return out


def decode(data):
    """(width, height, bytes of straight RGBA, top-down rows) of a PNG file's
    bytes; an animation gives its default image."""
    found = chunks(data)
    if not found or found[0][0] != "IHDR":
        raise ValueError("no IHDR chunk first")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", found[0][1])
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlace")
    raw, stride = zlib.decompress(b"".join(body for kind, body in found if kind == "IDAT")), width * 4
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of the wrong size")
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = prev[i], prev[i - 4] if i >= 4 else 0
            line[i] = (line[i] + (0, left, up, (left + up) // 2, _paeth(left, up, corner))[kind]) & 255
        out += line
        prev = line
    return width, height, bytes(out)


def read_rgba(path):
    """decode() of the file at this path."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        return decode(data)
    except ValueError as e:
        raise ValueError(f"{path}: {e}") from None
