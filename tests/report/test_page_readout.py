"""The page's readout and its needle come from one call of the value routine:
on a copy of the built module whose main needle's routine alternates
between two readings on successive calls, each state's reading text and
needle angle, unpacked from the page's embedded table as its script does,
must belong together, and successive states must alternate."""
import base64
import json
import os
import re
import struct
import sys
import tempfile
import unittest
import zlib

from patched_module import GaugeRecords, PatchedModule
import limits

GAUGEHOST = sys.argv.pop(1)
GAU = os.environ["GAUGE_FILE"]
RANGE = ["--range", "135=0:18022.4"]
LOW, HIGH = 25.0, 75.0  # what the patched routine returns, by turns


def high_word(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0] >> 32


def alternating(counter):
    """A value routine that flips the word at `counter` on each call and
    returns LOW or HIGH by it (both have a zero low word)."""
    return (b"\xa1" + struct.pack("<I", counter)          # mov  counter, %eax
            + b"\x35\x01\x00\x00\x00"                     # xor  $1, %eax
            + b"\xa3" + struct.pack("<I", counter)        # mov  %eax, counter
            + b"\x69\xc0" + struct.pack("<I", high_word(HIGH) - high_word(LOW))  # imul
            + b"\x05" + struct.pack("<I", high_word(LOW))  # add: the high word
            + b"\x50\x6a\x00" + b"\xdd\x04\x24" + b"\x83\xc4\x08" + b"\xc2\x04\x00")  # return it


def page_table(path):
    """{resource: [(reading text, degrees), ...]} for each needle of the page
    written for `path`, in state order."""
    r = limits.run([GAUGEHOST, "page", path, *RANGE, "-o", "-"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    config = json.loads(re.search(r'id="gauge-data">(.*?)</script>', r.stdout, re.S).group(1))
    data = zlib.decompress(base64.b64decode(config["data"]), -15)
    at = 0

    def word():
        nonlocal at
        at += 4
        return struct.unpack_from("<I", data, at - 4)[0]

    def lines():
        nonlocal at
        n = word()
        at += n
        return data[at - n:at].decode().split("\n")

    for _ in range(word()):
        lines()
    needles = {}
    for n in range(word()):
        readings = lines()
        count = len(readings)
        planes = data[at:at + 8 * count]
        at += 8 * count
        degrees = [struct.unpack("<d", bytes(planes[b * count + i] for b in range(8)))[0] for i in range(count)]
        needles[config["needles"][n]["resource"]] = list(zip(readings, degrees))
    return needles


class PageReadout(unittest.TestCase):
    def test_reading_and_angle_come_from_one_call(self):
        with tempfile.TemporaryDirectory() as folder:
            m = PatchedModule(GAU)
            g = GaugeRecords(m.rec)
            data = next(s for s in m.rec.pe.sections if s.Characteristics & 0x80000000)
            # A spare word in the writable section's last page, past what it holds.
            counter = m.rec.base + data.VirtualAddress + ((data.Misc_VirtualSize + 0xFFF) & ~0xFFF) - 16
            self.assertGreater(counter, m.rec.base + data.VirtualAddress + data.Misc_VirtualSize)
            m.code(m.rec.u32(g.main + 88), alternating(counter))
            patched = page_table(m.write(folder, "alternating.gau"))[8192]
        # Where the shipped routine reads 25 and 75 %, the needle stands as it must.
        angle = {}
        for reading, degrees in page_table(GAU)[8192]:
            if reading in ("25", "75"):
                angle.setdefault(reading, degrees)
        self.assertEqual(sorted(angle), ["25", "75"])
        self.assertNotEqual(angle["25"], angle["75"])
        self.assertGreater(len(patched), 18000)
        for state, (reading, degrees) in enumerate(patched):
            self.assertEqual(degrees, angle[reading], f"state {state} reads {reading}")
        # One call a state: the readings alternate from each state to the next.
        texts = [reading for reading, _ in patched]
        self.assertEqual([a == b for a, b in zip(texts, texts[1:])].count(True), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
