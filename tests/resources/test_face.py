"""The dial face as the built module carries it (resource 4096), measured
from its pixels: format, palette and disc rules, and the scale geometry the
needles' scale tables depend on."""
import math
import unittest

from gauge_resources import angle_of, bitmap, polar

MAIN_PIVOT = (142, 141)
SUB_PIVOT = (194, 194)
DISC_CENTRE = (141, 141)
DISC_RADIUS = 141.5
DARKEST = (8, 8, 8)


def main_angle(percent):
    return (180 + 2.7 * percent) % 360


def main_percent(angle):
    return ((angle - 180) % 360) / 2.7


def angle_gap(a, b):
    return abs((a - b + 180) % 360 - 180)


def is_ink(c):
    """Light, neutral grey: ticks, figures and legends."""
    return min(c) >= 110 and max(c) - min(c) < 40


def is_red(c):
    return c[0] >= 120 and c[1] < 90 and c[2] < 90


def is_green(c):
    return c[1] >= c[0] + 40 and c[1] >= c[2] + 40


def on_disc(x, y):
    return (x - DISC_CENTRE[0]) ** 2 + (y - DISC_CENTRE[1]) ** 2 <= DISC_RADIUS ** 2


def runs_around(face, centre, radius, test, step=0.1):
    """[(first, last)] angles of each run of samples on the circle that pass
    `test`, walking clockwise from a sample that does not."""
    n = int(round(360 / step))
    hits = [test(face.bilinear(*polar(centre, i * step, radius))) for i in range(n)]
    start = hits.index(False)
    runs, current = [], None
    for k in range(n + 1):
        i = (start + k) % n
        if hits[i] and current is None:
            current = i
        elif not hits[i] and current is not None:
            runs.append((current * step, ((i - 1) % n) * step))
            current = None
    return runs


def run_middle(run):
    first, last = run
    return (first + ((last - first) % 360) / 2) % 360


class FaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.face = bitmap(4096)

    def test_header_fields(self):
        f = self.face
        self.assertEqual((f.header_size, f.width, f.height), (40, 283, 284))
        self.assertEqual((f.planes, f.bits, f.compression), (1, 8, 0))
        self.assertEqual((f.x_resolution, f.y_resolution), (0, 0))
        self.assertEqual((f.colours_used, f.colours_important), (256, 256))
        self.assertEqual(len(f.data), 40 + 1024 + 284 * 284)

    def test_palette_entries(self):
        p = self.face.palette
        self.assertEqual(p[0], (0, 0, 0))
        self.assertEqual(p[128:], [(0, 0, 0)] * 128)
        for i, c in enumerate(p[1:128], start=1):
            with self.subTest(entry=i):
                self.assertGreaterEqual(min(c), 8, "darker than (8, 8, 8)")
                self.assertLess(min(c), 250, "white")

    def test_entry_zero_marks_exactly_the_outside_of_the_disc(self):
        f = self.face
        wrong = [(x, y) for y in range(f.height) for x in range(f.width)
                 if (f.index(x, y) == 0) == on_disc(x, y)]
        self.assertEqual(wrong, [])
        self.assertEqual({f.index(x, 283) for x in range(283)}, {0}, "last row")

    def test_darkest_colour_used_is_8_8_8(self):
        f = self.face
        used = {f.colour(x, y) for y in range(f.height) for x in range(f.width) if on_disc(x, y)}
        self.assertIn(DARKEST, used)
        self.assertEqual(min(used, key=sum), DARKEST)

    def test_eleven_major_ticks_every_27_degrees_from_straight_down(self):
        # Inside the minor ticks' inner end (116), only the major ticks cross.
        # The sub-dial's figures reach this circle beyond the scale's end.
        runs = runs_around(self.face, MAIN_PIVOT, 112.5, is_ink)
        middles = sorted(m for m in map(run_middle, runs) if main_percent(m) <= 101)
        expected = sorted(main_angle(p) for p in range(0, 101, 10))
        self.assertEqual(len(middles), 11, middles)
        for got, want in zip(middles, expected):
            self.assertLess(angle_gap(got, want), 0.5, (got, want))

    def test_sub_dial_ticks_every_36_degrees(self):
        runs = runs_around(self.face, SUB_PIVOT, 30, is_ink)
        middles = sorted(run_middle(r) for r in runs)
        expected = sorted((180 + 36 * k) % 360 for k in range(10))
        self.assertEqual(len(middles), 10, middles)
        for got, want in zip(middles, expected):
            self.assertLess(angle_gap(got, want), 1.0, (got, want))

    def test_every_scale_point_is_a_tick_pixel(self):
        points = {"main 0": (141, 262), "main 30": (23, 160), "main 60": (104, 26),
                  "main 100": (257, 141), "main 106": (255, 177),
                  "sub 0": (194, 230), "sub 50": (194, 159), "sub 100": (195, 230)}
        for name, (x, y) in points.items():
            with self.subTest(name, point=(x, y)):
                c = self.face.colour(x, y)
                self.assertTrue(is_ink(c) and min(c) >= 150, c)

    def test_red_limit_mark_covers_104_7_to_106_8(self):
        # Beyond the ticks' outer end and the band, only the red mark shows.
        red = runs_around(self.face, MAIN_PIVOT, 124.5, is_red)
        self.assertEqual(len(red), 1, red)
        first, last = red[0]
        self.assertAlmostEqual(main_percent(first), 104.7, delta=0.25)
        self.assertAlmostEqual(main_percent(last), 106.8, delta=0.25)

    def test_106_tick_sits_at_the_red_marks_clockwise_edge(self):
        ticks = runs_around(self.face, MAIN_PIVOT, 119, is_ink)
        last_tick = max((r for r in ticks if main_percent(run_middle(r)) <= 108),
                        key=lambda r: main_percent(run_middle(r)))
        red = runs_around(self.face, MAIN_PIVOT, 124.5, is_red)[0]
        self.assertLess(angle_gap(run_middle(last_tick), red[1]), 1.5)
        self.assertAlmostEqual(run_middle(last_tick), angle_of(MAIN_PIVOT, (255, 177)), delta=0.5)

    def test_green_band_runs_from_the_60_tick_to_the_red_mark(self):
        def band(angle):
            return self.face.bilinear(*polar(MAIN_PIVOT, angle, 113.5))

        start = main_angle(60)
        for before in (start - 8, start - 3):
            self.assertFalse(is_green(band(before)), before)
        green = [a / 10 for a in range(3420, 3600 + 1020)]
        for a in green:
            c = band(a % 360)
            # Green, or a tick crossing it; never the dark face.
            self.assertTrue(is_green(c) or max(c) >= 110, (a, c))
        self.assertTrue(is_green(band(start + 2.5)))
        self.assertTrue(is_red(band(main_angle(104.8))))

    def test_hub_is_dark_without_black_lit_above_shaded_lower_left(self):
        f = self.face
        hub = {}
        for y in range(141 - 24, 141 + 25):
            for x in range(142 - 24, 142 + 25):
                r = math.hypot(x - 142, y - 141)
                if 2 <= r <= 24.5:
                    hub[(x, y)] = f.colour(x, y)
        self.assertNotIn((0, 0, 0), hub.values())
        body = [sum(c) / 3 for (x, y), c in hub.items() if math.hypot(x - 142, y - 141) <= 22]
        self.assertLess(max(body), 60, "very dark grey")

        def mean_grey(degrees_from, degrees_to, r_from, r_to):
            picked = [sum(c) / 3 for (x, y), c in hub.items()
                      if r_from <= math.hypot(x - 142, y - 141) <= r_to
                      and degrees_from <= angle_of(MAIN_PIVOT, (x, y)) <= degrees_to]
            return sum(picked) / len(picked)

        self.assertGreater(mean_grey(315, 345, 22.5, 24.5), mean_grey(315, 345, 15, 19) + 8,
                           "lighter rim on the upper edge")
        self.assertGreater(mean_grey(30, 60, 10, 20), mean_grey(210, 240, 10, 20) + 8,
                           "shading deepens toward the lower left")

    def test_painted_70_lies_9_degrees_clockwise_of_straight_up(self):
        f = self.face
        sum_w = sum_x = sum_y = 0.0
        for y in range(30, 80):
            for x in range(120, 200):
                r = math.hypot(x - 142, y - 141)
                a = (angle_of(MAIN_PIVOT, (x, y)) + 180) % 360 - 180
                c = f.colour(x, y)
                if 80 <= r <= 104 and -8 <= a <= 24 and is_ink(c):
                    w = min(c)
                    sum_w += w
                    sum_x += w * x
                    sum_y += w * y
        self.assertGreater(sum_w, 0, "no figure ink near the top")
        angle = angle_of(MAIN_PIVOT, (sum_x / sum_w, sum_y / sum_w))
        self.assertAlmostEqual(angle, 9, delta=1.5)


if __name__ == "__main__":
    unittest.main(argv=[__file__])
