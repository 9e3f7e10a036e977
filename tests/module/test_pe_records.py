"""Reads the built module with pefile, independently of the project's own reader."""
import os
import sys
import unittest

import pefile

GAU = os.environ.get("GAUGE_FILE") or sys.argv[1]


class Exports(unittest.TestCase):
    def test_two_data_exports(self):
        pe = pefile.PE(GAU)
        names = {(e.name.decode(), e.ordinal) for e in pe.DIRECTORY_ENTRY_EXPORT.symbols}
        self.assertEqual(names, {("ImportTable", 1), ("Linkage", 2)})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
