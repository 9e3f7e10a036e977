"""The sizes the README gives for the module, measured on the built file by
pefile: its records and routines (the .text and .data sections' contents)
and its bitmaps (the bitmap resources' bytes), in decimal kilobytes as the
README writes them."""
import os
import re
import sys
import unittest

import pefile

GAU = os.environ.get("GAUGE_FILE") or sys.argv[1]
ROOT = os.environ.get("SOURCE_ROOT") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))


class ReadmeSizes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(GAU)
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            cls.readme = f.read()

    def said(self, what):
        m = re.search(r"\b" + what + r" \(([\d.]+) KB\)", self.readme)
        self.assertIsNotNone(m, f"the README gives no size of its {what}")
        return m.group(1)

    def test_records_and_routines(self):
        code_and_data = sum(s.Misc_VirtualSize for s in self.pe.sections
                            if s.Name.rstrip(b"\0") in (b".text", b".data"))
        self.assertEqual(self.said("routines"), f"{code_and_data / 1000:.1f}")

    def test_bitmaps(self):
        bitmaps = sum(lang.data.struct.Size for t in self.pe.DIRECTORY_ENTRY_RESOURCE.entries
                      if t.id == pefile.RESOURCE_TYPE["RT_BITMAP"]
                      for n in t.directory.entries for lang in n.directory.entries)
        self.assertEqual(self.said("bitmaps"), f"{bitmaps / 1000:.0f}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
