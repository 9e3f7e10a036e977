"""The two needle pictures in the built module (resources 8192 and 8195),
measured from their pixels."""
import unittest

from gauge_resources import bitmap

GREY_RAMP = [(i, i, i) for i in range(256)]


def lit(needle):
    """{(x, y): grey} of every pixel the host draws (entry 0 is unseen)."""
    return {(x, y): needle.index(x, y)
            for y in range(needle.height) for x in range(needle.width) if needle.index(x, y)}


class NeedleFormatTest(unittest.TestCase):
    def test_size_header_and_grey_ramp(self):
        for number, size in ((8192, (119, 13)), (8195, (36, 12))):
            with self.subTest(resource=number):
                n = bitmap(number)
                self.assertEqual((n.width, n.height), size)
                self.assertEqual((n.header_size, n.planes, n.bits, n.compression), (40, 1, 8, 0))
                self.assertEqual((n.x_resolution, n.y_resolution), (0, 0))
                self.assertEqual((n.colours_used, n.colours_important), (256, 256))
                self.assertEqual(n.palette, GREY_RAMP)


class MainNeedleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.needle = bitmap(8192)
        cls.lit = lit(cls.needle)

    def test_dark_marker_alone_at_the_pivot(self):
        self.assertIn((0, 6), self.lit)
        self.assertLess(self.lit[(0, 6)], 128)
        self.assertEqual([p for p in self.lit if p[0] == 0], [(0, 6)])

    def test_columns_1_to_24_are_black_over_the_hub(self):
        self.assertEqual([p for p in self.lit if 1 <= p[0] <= 24], [])

    def test_light_body_full_height_from_column_25_to_95(self):
        for x in range(25, 96):
            column = [self.lit.get((x, y), 0) for y in range(13)]
            self.assertTrue(all(column), (x, column))
            self.assertGreaterEqual(max(column), 150, x)

    def test_tapers_to_its_tip_on_the_pivot_row(self):
        self.assertEqual(max(x for x, _ in self.lit), 118)
        self.assertEqual([y for x, y in self.lit if x == 118], [6])
        heights = [sum(1 for y in range(13) if (x, y) in self.lit) for x in range(95, 119)]
        self.assertEqual(heights, sorted(heights, reverse=True), "never widens toward the tip")
        for x in range(96, 119):
            rows = [y for y in range(13) if (x, y) in self.lit]
            self.assertEqual(rows[0] + rows[-1], 12, f"column {x} not centred on row 6")


class SubNeedleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.needle = bitmap(8195)
        cls.lit = lit(cls.needle)

    def test_light_centre_pixel_in_a_dark_round_hub(self):
        self.assertGreaterEqual(self.lit[(8, 5)], 150)
        ring = [(8 + dx, 5 + dy) for dx in range(-4, 5) for dy in range(-4, 5)
                if 2 <= (dx * dx + dy * dy) ** 0.5 <= 3.5]
        for p in ring:
            self.assertIn(p, self.lit, p)
            self.assertLess(self.lit[p], 100, p)

    def test_light_tail_in_columns_1_to_3(self):
        self.assertEqual([p for p in self.lit if p[0] == 0], [])
        for x in (1, 2, 3):
            self.assertGreaterEqual(self.lit.get((x, 5), 0), 150, x)

    def test_light_pointer_tapers_to_its_tip_on_the_pivot_row(self):
        self.assertEqual(max(x for x, _ in self.lit), 35)
        self.assertEqual([y for x, y in self.lit if x == 35], [5])
        for x in range(14, 36):
            self.assertGreaterEqual(self.lit.get((x, 5), 0), 120, x)
        self.assertEqual([p for p in self.lit if p[1] == 11], [], "row below the hub")

    def columns(self):
        """{x: [grey of each lit row, top to bottom]} for the pointer's columns."""
        out = {}
        for x in range(13, 35):
            rows = [y for y in range(12) if (x, y) in self.lit]
            self.assertEqual(rows, list(range(rows[0], rows[-1] + 1)), f"column {x} has a gap")
            self.assertEqual(rows[0] + rows[-1], 10, f"column {x} not centred on row 5")
            out[x] = [self.lit[(x, y)] for y in rows]
        return out

    def test_pointer_brighter_than_the_face_ink_inside_a_dark_rim(self):
        face = bitmap(4096)
        used = {face.index(x, y) for y in range(face.height) for x in range(face.width)}
        ink = max(min(face.palette[i]) for i in used)  # brightest grey of the face
        for x, column in self.columns().items():
            with self.subTest(column=x):
                self.assertLess(column[0], 64, "dark edge above")
                self.assertLess(column[-1], 64, "dark edge below")
                self.assertTrue(all(g >= ink + 30 for g in column[1:-1]), (ink, column))
        self.assertGreaterEqual(self.lit[(35, 5)], ink + 30, "tip")

    def test_body_three_pixels_wide_near_the_hub(self):
        for x, column in self.columns().items():
            if x <= 24:
                self.assertGreaterEqual(len(column) - 2, 3, x)


if __name__ == "__main__":
    unittest.main(argv=[__file__])
