"""Any gauge of the ABI, not only the shipped one: a module of two gauges,
"oil_temp" (variable 42, reads the raw value, scale 0 to 150) and
"fuel_flow" (variable 43: a needle reading a tenth, scale 0 to 100, and a
vernier reading the last digits), through read, render, sweep and page."""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

from png_pixels import read_rgba
import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
MODULE = os.path.abspath(sys.argv.pop(1))


def run(*args):
    done = limits.run([GAUGEHOST, *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


class AnyGaugeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="any_gauge_")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def ok(self, *args):
        status, out, err = run(*args)
        self.assertEqual(status, 0, err)
        return out, err

    def pixels(self, name):
        return read_rgba(self.path(name))

    def test_each_variable_takes_its_own_value(self):
        out, _ = self.ok("read", MODULE, "--set", "42=75", "--set", "43=0x4089000000000000")  # 43 = 800
        self.assertEqual(re.findall(r": (\S+)$", out, re.M), ["75", "0", "80"])
        # --raw is each needle's own variable; --set overrides it for the one it names.
        out, _ = self.ok("read", MODULE, "--raw", "120", "--set", "43=5")
        self.assertEqual(re.findall(r": (\S+)$", out, re.M), ["120", "5", "0.5"])

    def test_render_draws_the_gauge_named_and_all_of_them(self):
        _, err = self.ok("render", MODULE, "--set", "42=150", "--set", "43=1000", "-o", self.path("first.png"))
        self.assertIn('"fuel_flow"', err)  # the others are named
        for name in ("oil_temp", "fuel_flow"):
            self.ok("render", MODULE, "--set", "42=150", "--set", "43=1000", "--gauge", name,
                    "-o", self.path(name + ".png"))
        self.ok("render", MODULE, "--set", "42=150", "--set", "43=1000", "--gauge", "all", "-o", self.path("all.png"))
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith("all")),
                         ["all-fuel_flow.png", "all-oil_temp.png"])
        self.assertEqual(self.pixels("first.png"), self.pixels("oil_temp.png"))
        for name in ("oil_temp", "fuel_flow"):
            self.assertEqual(self.pixels(f"all-{name}.png"), self.pixels(f"{name}.png"), name)
        self.assertNotEqual(self.pixels("oil_temp.png"), self.pixels("fuel_flow.png"))
        # The oil needle at the top of its scale is drawn where variable 42 puts it, whatever 43 holds.
        self.ok("render", MODULE, "--set", "42=150", "--gauge", "oil_temp", "-o", self.path("oil_only.png"))
        self.assertEqual(self.pixels("oil_only.png"), self.pixels("oil_temp.png"))

    def test_ranges_are_found_from_the_monotone_needles(self):
        # Found: 0 to 150 for the oil gauge; 0 to 1000 for fuel, its vernier left out with a note.
        for gauge, given in (("oil_temp", "42=0:150"), ("fuel_flow", "43=0:1000")):
            with self.subTest(gauge=gauge):
                _, err = self.ok("sweep", MODULE, "--sheet", "--gauge", gauge, "-o", self.path("found.png"))
                self.ok("sweep", MODULE, "--sheet", "--gauge", gauge, "--range", given, "-o", self.path("given.png"))
                self.assertEqual(self.pixels("found.png"), self.pixels("given.png"))
                if gauge == "fuel_flow":
                    self.assertIn("variable 43, tree 0.0): turns back on itself", err)
        # The animated sweep runs the range found too: an animation of every gauge.
        self.ok("sweep", MODULE, "--gauge", "all", "-o", self.path("sweep.png"))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["found.png", "given.png", "sweep-fuel_flow.png", "sweep-oil_temp.png"])

    def test_bad_variables_ranges_and_gauges_are_one_line_and_exit_2(self):
        out = self.path("out.png")
        cases = [
            ["render", MODULE, "--set", "135=1", "-o", out],  # no needle reads 135
            ["render", MODULE, "--set", "42", "-o", out],
            ["render", MODULE, "--set", "42=warm", "-o", out],
            ["read", MODULE, "--set", "x=1"],
            ["sweep", MODULE, "--range", "135=0:1", "-o", out],
            ["sweep", MODULE, "--range", "42=5:5", "-o", out],  # empty
            ["sweep", MODULE, "--range", "42=9:1", "-o", out],
            ["sweep", MODULE, "--range", "42=0:inf", "-o", out],
            ["sweep", MODULE, "--range", "42=nan:1", "-o", out],
            ["sweep", MODULE, "--range", "42=0", "-o", out],
            ["sweep", MODULE, "--range", "42=0:1", "--set", "42=1", "-o", out],
            ["render", MODULE, "--raw", "1", "--gauge", "water", "-o", out],
            ["sweep", MODULE, "--gauge", "", "-o", out],
            ["page", MODULE, "--gauge", "all", "-o", self.path("out.html")],
            ["render", MODULE, "--raw", "1", "--gauge", "all", "-o", "-"],  # one file per gauge, not one stream
            ["page", MODULE, "--set", "42=0.01", "--range", "43=0:1000", "-o", self.path("out.html")],  # off the grid
        ]
        for args in cases:
            with self.subTest(" ".join(args[2:])):
                status, _, err = run(*args)
                self.assertEqual(status, 2, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("gaugehost "), err)
        status, _, err = run("render", MODULE, "--raw", "1", "--gauge", "water", "-o", out)
        self.assertIn('its gauges: "oil_temp", "fuel_flow"', err)
        self.assertEqual(os.listdir(self.dir), [])

    def test_page_offers_each_variable_over_its_range(self):
        self.ok("page", MODULE, "--label", "42=Oil temperature", "-o", self.path("page.html"))
        with open(self.path("page.html"), encoding="utf-8") as f:
            html = f.read()
        config = json.loads(re.search(r'id="gauge-data">(.*?)</script>', html).group(1))
        self.assertEqual([g["name"] for g in config["gauges"]], ["oil_temp", "fuel_flow"])
        shown = [(v["id"], v["label"], v["low"], v["high"], v["stepText"]) for v in config["variables"]]
        self.assertEqual(shown, [(42, "Oil temperature", "0", "150", "0.1"), (43, "", "0", "1000", "0.1")])
        self.assertEqual([(n["gauge"], n["variable"]) for n in config["needles"]], [(0, 0), (1, 1), (1, 1)])
        # Addresses in the records panel as the command line prints them.
        self.assertIn("0x100022c0", html)


if __name__ == "__main__":
    unittest.main()
