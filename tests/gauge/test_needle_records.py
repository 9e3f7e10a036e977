"""Walks the built module's element tree with pefile and checks the needle
records, failure list and scale tables byte by byte.

Offsets are written out here as the record tables give them, independently of
the module's own layout constants."""
import os
import struct
import sys
import unittest

from pefile_image import ModuleImage

GAU = os.environ.get("GAUGE_FILE") or sys.argv[1]

# Expected needle records, field by field.
SUB_DIAL = dict(resource=8195, position=(194, 194), pivot=(8, 5),
                second_point=(194, 230), entries=3)
MAIN = dict(resource=8192, position=(142, 141), pivot=(0, 6),
            second_point=(142, 21), entries=5)
MAIN_SCALE = [((141, 262), 0.0), ((23, 160), 30.0), ((104, 26), 60.0),
              ((257, 141), 100.0), ((255, 177), 106.0)]
SUB_DIAL_SCALE = [((194, 230), 0.0), ((194, 159), 50.0), ((195, 230), 100.0)]


class NeedleRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        m = cls.m = ModuleImage(GAU)
        cls.header = m.u32(m.exports["Linkage"] + 24)
        cls.element_list = m.u32(cls.header + 8)
        cls.background = m.u32(cls.element_list)
        background_children = m.u32(cls.background + 40)
        cls.sub_dial = m.u32(background_children)
        cls.main = m.u32(m.u32(cls.sub_dial + 40))
        cls.child_lists = [background_children, m.u32(cls.sub_dial + 40)]

    def address_word(self, va):
        """Reads an address word, checking that a base relocation covers it."""
        self.assertTrue(self.m.is_relocated(va), f"no base relocation at {va:#x}")
        return self.m.u32(va)

    def test_tree_is_background_then_sub_dial_then_main(self):
        m = self.m
        self.assertEqual(m.u32(self.element_list + 4), 0, "the gauge lists only the background")
        self.assertEqual(m.u32(self.background), 0, "background kind")
        self.assertEqual(m.u32(self.background + 4), 4096)
        self.address_word(self.background + 40)
        for child_list, child in zip(self.child_lists, (self.sub_dial, self.main)):
            self.assertEqual(self.address_word(child_list), child)
            self.assertEqual(m.u32(child_list + 4), 0, "a child list holds one element")
        self.assertEqual(m.u32(self.main + 40), 0, "the main needle ends the tree")
        self.assertEqual(len({self.background, self.sub_dial, self.main}), 3)

    def check_needle(self, at, expected, routine, scale):
        m = self.m
        self.assertEqual(len(m.bytes(at, 224)), 224)
        self.assertEqual(m.u32(at + 0), 1, "kind: needle")
        self.assertEqual(m.u32(at + 4), expected["resource"])
        self.assertEqual(m.point(at + 8), expected["position"])
        self.assertEqual(m.point(at + 16), (0, 0))
        self.assertEqual(m.point(at + 24), expected["pivot"])
        self.assertEqual(self.address_word(at + 32), self.header, "owning header")
        self.assertEqual(m.u32(at + 36), 0)
        if m.u32(at + 40):
            self.address_word(at + 40)
        failures = self.address_word(at + 44)
        self.assertEqual(m.u32(at + 48), 0x4003, "flags")
        self.assertEqual((m.u32(at + 52), m.u32(at + 56)), (0, 0))
        # The source variable: identifier 135, every other byte zero.
        self.assertEqual(m.u32(at + 60), 135)
        self.assertEqual(m.bytes(at + 64, 24), bytes(24))
        self.assertEqual(self.address_word(at + 88), routine)
        self.assertEqual(m.bytes(at + 92, 12), bytes(12))
        self.assertEqual(m.point(at + 104), expected["second_point"])
        self.assertEqual(self.address_word(at + 112), scale)
        self.assertEqual(m.u32(at + 116), expected["entries"])
        self.assertEqual(m.bytes(at + 120, 104), bytes(104))
        return failures

    def test_needle_fields(self):
        m = self.m
        # The two routines and tables are told apart by the records themselves:
        # what matters is that each needle names its own and that they differ.
        sub_routine, main_routine = m.u32(self.sub_dial + 88), m.u32(self.main + 88)
        sub_scale, main_scale = m.u32(self.sub_dial + 112), m.u32(self.main + 112)
        self.assertNotEqual(sub_routine, main_routine)
        self.assertNotEqual(sub_scale, main_scale)
        for routine in (sub_routine, main_routine):
            self.assertTrue(m.section_of(routine).Characteristics & 0x20000000,
                            "value routines lie in code")
        failures = {self.check_needle(self.sub_dial, SUB_DIAL, sub_routine, sub_scale),
                    self.check_needle(self.main, MAIN, main_routine, main_scale)}
        self.assertEqual(len(failures), 1, "both needles share one failure list")

    def test_failure_list(self):
        failures = self.m.u32(self.main + 44)
        self.assertEqual(struct.unpack("<4I", self.m.bytes(failures, 16)), (2, 2, 0, 0))

    def test_scale_tables(self):
        for needle, table in ((self.main, MAIN_SCALE), (self.sub_dial, SUB_DIAL_SCALE)):
            at = self.m.u32(needle + 112)
            self.assertEqual(self.m.u32(needle + 116), len(table))
            got = [(self.m.point(at + 24 * i), self.m.f64(at + 24 * i + 8)) for i in range(len(table))]
            self.assertEqual(got, table)
            for i in range(len(table)):
                self.assertEqual(self.m.bytes(at + 24 * i + 16, 8), bytes(8), "host field is zero")

    def test_records_are_writable_data(self):
        # The host writes the zero words: needles, tables, lists and failure
        # list all lie in a writable section.
        m = self.m
        places = [self.sub_dial, self.main, m.u32(self.main + 44), m.u32(self.main + 112),
                  m.u32(self.sub_dial + 112), *self.child_lists]
        for va in places:
            self.assertTrue(m.section_of(va).Characteristics & 0x80000000, f"{va:#x} is not writable")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
