"""The printf rows of cases.txt as argument words: what the Wine probe
reads and what the host's test replays."""
import math
import struct


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def double_bits(text):
    if text.startswith("b:"):
        return int(text[2:], 16)
    special = {"inf": math.inf, "-inf": -math.inf, "nan": math.nan}
    if text == "ind":
        return 0xFFF8000000000000
    if text == "nan":
        return 0x7FF8000000000000
    value = special.get(text)
    return struct.unpack("<Q", struct.pack("<d", float(text) if value is None else value))[0]


def tokens(args):
    """Each argument as the probe's token: w:WORD, s:HEX, S:HEX or n."""
    out = []
    for arg in args.split():
        kind, _, value = arg.partition(":")
        if kind == "i":
            out.append("w:%08x" % (int(value, 0) & 0xFFFFFFFF))
        elif kind == "I":
            v = int(value, 0) & 0xFFFFFFFFFFFFFFFF
            out += ["w:%08x" % (v & 0xFFFFFFFF), "w:%08x" % (v >> 32)]
        elif kind == "d":
            v = double_bits(value)
            out += ["w:%08x" % (v & 0xFFFFFFFF), "w:%08x" % (v >> 32)]
        elif kind == "s":
            out.append("s:" + unescape(value).encode("latin-1").hex())
        elif kind == "S":
            out.append("S:" + unescape(value).encode("utf-16-le").hex())
        elif kind == "null":
            out.append("w:00000000")
        elif kind == "n":
            out.append("n")
        else:
            raise ValueError("unknown argument " + arg)
    return out


def read_cases(path):
    """(format, arguments) of each row, as written."""
    rows = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        fmt, _, args = line.partition("\t")
        rows.append((fmt, args))
    return rows
