"""The preview page in headless Chromium and in headless Firefox: fragments,
readings, pixels, keyboard, console and network. One set of checks, run once
in each browser.

Usage: PYTHONPATH=tests test_page.py GAUGEHOST MODULE TWO_GAUGES [chromium|firefox ...]
(MODULE the shipped gauge, TWO_GAUGES a module of two gauges on variables
42 and 43, tests/cli/two_gauges)
(the PNG reader is tests/png_pixels.py); both browsers when none is named.
A browser that cannot start here is reported as a skipped class, with the
reason; the script exits 77 (skipped) when none of those named can start.
"""
import base64
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from marionette import Firefox
from png_pixels import read_rgba

GAUGEHOST, MODULE, TWO_GAUGES = sys.argv[1], sys.argv[2], sys.argv[3]
# The shipped gauge's page as its build writes it.
SHIPPED_PAGE_ARGS = ["--range", "135=0:18022.4", "--label", "135=Engine speed", "--set", "135=15990"]
PAGE_BUDGET = 400_000
# Every pixel, each premultiplied channel, within this many 8-bit levels of
# the host's picture: the host resamples in floating point and rounds once,
# the canvas keeps premultiplied 8-bit pixels and blends in fixed point, each
# step off by up to one level. A needle turned 0.1 degree off moves its tip
# by 0.2 pixel, which changes its edge pixels by tens of levels. The same for
# both browsers: over 46 readings at scale 1 and 12 at scale 2, each came
# within 2 levels; the mean difference per channel was 0.0011 (Chromium) and
# 0.0018 (Firefox) at scale 1, 0.105 and 0.107 at scale 2. PAGE_PIXEL_REPORT=1
# in the environment prints each comparison's figures.
PIXEL_TOLERANCE = 3
# A hang guard for what the page does by itself, far beyond what any load
# stretches it to; never a measure of speed.
WALL_GUARD = 300
# WebDriver's codes for the keys the tests press (Selenium's Keys has the same).
ARROW_RIGHT, HOME, ENTER = "\ue014", "\ue011", "\ue007"
SLIDER_AT = {"16384": "16384", "0": "0", "nan": "0", "inf": "18022", "-inf": "0"}
RANGE_PAST = repr(math.nextafter(18022.4, math.inf))


class Chromium:
    """Debian's Chromium, headless, through Selenium and Debian's chromedriver."""
    name = "Chromium"
    cannot_start = Exception  # selenium missing, or Chromium or its driver failing

    def __init__(self):
        from selenium import webdriver
        options = webdriver.ChromeOptions()
        # Without the GPU process and the background services: a tenth less CPU.
        for arg in ("--headless=new", "--no-sandbox", "--window-size=1000,1200",
                    "--force-device-scale-factor=1", "--disable-gpu", "--disable-extensions",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--no-first-run", "--disable-default-apps", "--mute-audio"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self.driver = webdriver.Chrome(options=options)

    def __getattr__(self, name):  # get, execute_script, find_element
        return getattr(self.driver, name)

    def take_findings(self):
        """Console errors and requested URLs since the last call. (Warnings
        include Chromium's advice about the tests' own canvas readbacks.)"""
        errors = [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        requested = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requested.append(message["params"]["request"]["url"])
        return errors, requested

    def set_device_scale(self, scale):
        """Device pixels per CSS pixel, or None for the window's own: through
        DevTools, since a second Chromium would double the test's start-up."""
        if scale:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": 1000, "height": 1200, "deviceScaleFactor": scale,
                                         "mobile": False})
        else:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def quit(self):
        self.driver.quit()


def host_readings(*values, module=MODULE):
    """Each needle's reading as `gaugehost read` prints it, keyed as the page's
    readout is ("reading-0", ...); `values` as read takes them ("--raw", "1")."""
    out = subprocess.run([GAUGEHOST, "read", module, *values], check=True,
                         capture_output=True, text=True).stdout
    return {f"reading-{i}": re.search(r": (\S+)$", line).group(1) for i, line in enumerate(out.splitlines())}


def host_picture(values, scale, folder, module=MODULE, gauge=None):
    path = os.path.join(folder, f"render-{scale}.png")
    subprocess.run([GAUGEHOST, "render", module, *values, "--scale", str(scale), "-o", path]
                   + (["--gauge", gauge] if gauge else []), check=True)
    return read_rgba(path)


def premultiplied(rgba, i):
    a = rgba[i + 3]
    return (rgba[i] * a / 255, rgba[i + 1] * a / 255, rgba[i + 2] * a / 255, a)


def pixel_difference(a, b, width):
    """Largest channel difference over premultiplied pixels, where, and the
    mean channel difference over the whole picture."""
    worst, where, total = 0, None, 0.0
    for i in range(0, len(a), 4):
        if a[i:i + 4] == b[i:i + 4]:  # most pixels: no need for the arithmetic
            continue
        diffs = [abs(x - y) for x, y in zip(premultiplied(a, i), premultiplied(b, i))]
        total += sum(diffs)
        if max(diffs) > worst:
            worst, where = max(diffs), ((i // 4) % width, (i // 4) // width)
    return worst, where, total / len(a)


CANVAS_PIXELS = """
const c = document.getElementById(arguments[0]);
const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let s = '';
for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
return [c.width, c.height, btoa(s)];
"""


def setUpModule():
    """One page for every test, written by gaugehost into a folder of its own."""
    global FOLDER, PAGE, TWO_PAGE
    FOLDER = tempfile.mkdtemp(prefix="gauge-page-")
    PAGE = os.path.join(FOLDER, "gauge.html")
    subprocess.run([GAUGEHOST, "page", MODULE, *SHIPPED_PAGE_ARGS, "-o", PAGE], check=True)
    TWO_PAGE = os.path.join(FOLDER, "two.html")
    subprocess.run([GAUGEHOST, "page", TWO_GAUGES, "--label", "42=Oil temperature", "-o", TWO_PAGE], check=True,
                   stderr=subprocess.DEVNULL)  # the note on the vernier left out


def tearDownModule():
    shutil.rmtree(FOLDER, ignore_errors=True)


class PageFileTest(unittest.TestCase):
    def test_page_is_within_budget_and_loads_nothing(self):
        self.assertLess(os.path.getsize(PAGE), PAGE_BUDGET)
        with open(PAGE, encoding="utf-8") as f:
            html = f.read()
        for reference in ('src="http', "src='http", 'href="http', "@import", "fetch(", "XMLHttpRequest"):
            self.assertNotIn(reference, html)


def fetched_pages(requested):
    """The URLs a browser asked for, without fragments and data: URLs."""
    return {url.split("#")[0] for url in requested if not url.startswith("data:")}


STARTED = {}  # browser name: seconds its checks took, start and quit included


class PageChecks:
    """Every check of the page in one browser: a subclass names the browser's
    `driver`, a class with the few calls of Selenium's WebDriver that the
    checks make, plus take_findings, set_device_scale and quit."""
    driver = None

    @classmethod
    def setUpClass(cls):
        cls.folder, cls.page = FOLDER, PAGE
        cls.url = "file://" + cls.page
        cls.two_url = "file://" + TWO_PAGE
        started = time.monotonic()
        try:
            cls.browser = cls.driver()
        except cls.driver.cannot_start as err:
            raise unittest.SkipTest(f"{cls.driver.name} cannot start here ({str(err).splitlines()[0]})")

        def stop():
            try:  # anything that reached the log after the last test looked
                errors, requested = cls.browser.take_findings()
            finally:
                cls.browser.quit()
                STARTED[cls.driver.name] = time.monotonic() - started
            if errors or fetched_pages(requested) - {cls.url, cls.two_url, "about:blank"}:
                raise AssertionError(f"late in {cls.driver.name}: {errors}, {requested}")
        cls.addClassCleanup(stop)

    def tearDown(self):
        # After every test: no error on the console, nothing fetched.
        errors, requested = self.browser.take_findings()
        self.assertEqual(errors, [])
        fetched = fetched_pages(requested)
        if self.opened:  # the log does see requests: the page's own
            self.assertIn(self.opened, fetched)
        self.assertLessEqual(fetched, {self.url, self.two_url, "about:blank"}, "the page asked for more")

    def setUp(self):
        self.opened = False

    def open(self, fragment, url=None):
        self.opened = url or self.url
        self.browser.get("about:blank")
        self.browser.get(self.opened + fragment)
        return self.wait_shown()

    def wait_shown(self, not_raw=None):
        """What the page shows: the raw value on a page of one variable
        ("raw=X"), else "VAR=X&VAR=Y"."""
        # A hang guard, not a time measurement: the page shows within a second.
        deadline = time.monotonic() + WALL_GUARD
        while time.monotonic() < deadline:
            shown = self.browser.execute_script("return document.body.dataset.ready && document.body.dataset.shown")
            if shown and shown.startswith("raw="):
                shown = shown[4:]
            if shown and shown != not_raw:
                return shown
            time.sleep(0.02)
        self.fail("the page never showed a reading")

    def readout(self):
        return self.browser.execute_script("""
            const r = {};
            for (const dd of document.querySelectorAll('#readout dd')) r[dd.id] = dd.textContent;
            return r;""")

    def canvas(self, gauge=0):
        width, height, pixels = self.browser.execute_script(CANVAS_PIXELS, f"gauge-{gauge}")
        return width, height, base64.b64decode(pixels)

    def assert_canvas_equals_render(self, values, scale, module=MODULE, gauge=None, index=0):
        width, height, pixels = self.canvas(index)
        host_w, host_h, host = host_picture(values, scale, self.folder, module, gauge)
        self.assertEqual((width, height), (host_w, host_h))
        worst, where, mean = pixel_difference(pixels, host, width)
        if os.environ.get("PAGE_PIXEL_REPORT"):  # for measuring the tolerances
            print(f"\n  {self.driver.name} {values} scale {scale}: worst {worst:.2f} at {where}, "
                  f"mean {mean:.4f}", file=sys.stderr)
        self.assertLessEqual(worst, PIXEL_TOLERANCE, f"pixel {where}")

    def test_fragment_readout_equals_host_read(self):
        # The first opens the page with the fragment; the others change it on
        # the open page (hashchange), as following a shared link in the tab does.
        cases = ["15990", "0", "1", "16384", "18022", RANGE_PAST, "nan", "-1", "inf", "-inf"]
        for i, raw in enumerate(cases):
            with self.subTest(raw=raw):
                if i == 0:
                    self.assertEqual(self.open("#raw=" + raw), raw)
                else:
                    self.browser.execute_script("location.hash = arguments[0]", "#raw=" + raw)
                    self.assertEqual(self.wait_shown(not_raw=cases[i - 1]), raw)
                shown = self.readout()
                self.assertEqual(shown["readout-raw-135"], raw)
                expected = host_readings("--raw", raw)
                self.assertEqual({k: shown[k] for k in expected}, expected)
                if raw in SLIDER_AT:  # the slider follows the raw value
                    self.assertEqual(self.browser.find_element("id", "slider-135").get_property("value"),
                                     SLIDER_AT[raw])

    def test_unknown_fragment_says_so_and_shows_the_default(self):
        for fragment in ("#raw=18023", "#raw=12.5", "#raw=%3Cb%3E", "#raw=%E0%A4%A", "#nothing"):
            with self.subTest(fragment=fragment):
                self.assertEqual(self.open(fragment), "15990")
                note = self.browser.find_element("id", "note").text
                if fragment.startswith("#raw="):
                    self.assertIn("no reading", note)
                    self.assertIn("covers raw 0 to 18022 in steps of 1", note)

    def test_canvas_equals_host_render(self):
        for raw in ("15990", "9000", "17367", RANGE_PAST, "nan"):
            with self.subTest(raw=raw):
                self.open("#raw=" + raw)
                self.assert_canvas_equals_render(["--raw", raw], 1)

    def test_canvas_equals_host_render_at_scale_2(self):
        """At device scale 2 the canvas has twice the pixels and equals the
        host's picture drawn twice as large. The same browser, its device
        scale set for the test."""
        self.browser.set_device_scale(2)
        try:
            self.open("#raw=15990")
            self.assertEqual(self.browser.execute_script("return window.devicePixelRatio"), 2)
            self.assert_canvas_equals_render(["--raw", "15990"], 2)
        finally:
            self.browser.set_device_scale(None)

    def test_keyboard_moves_slider_fragment_and_picture(self):
        self.open("#raw=15990")
        before = self.canvas()
        slider = self.browser.find_element("id", "slider-135")
        slider.send_keys(ARROW_RIGHT)
        raw = self.wait_shown(not_raw="15990")
        self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=" + raw)
        self.assertGreater(int(raw), 15990)
        self.assertEqual(self.readout()["reading-1"], host_readings("--raw", raw)["reading-1"])
        self.assertNotEqual(self.canvas(), before)
        slider.send_keys(HOME)
        self.assertEqual(self.wait_shown(not_raw=raw), "0")
        self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=0")

    def test_raw_field_takes_numbers_and_special_inputs(self):
        self.open("#raw=15990")
        field = self.browser.find_element("id", "raw-135")
        for typed, shown in (("nan", "nan"), ("16384", "16384"), ("INF", "inf")):
            with self.subTest(typed=typed):
                previous = self.wait_shown()
                field.clear()
                field.send_keys(typed, ENTER)
                self.assertEqual(self.wait_shown(not_raw=previous), shown)
                self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=" + shown)
        field.clear()
        field.send_keys("banana", ENTER)
        self.assertEqual(field.get_attribute("aria-invalid"), "true")

    def test_play_runs_the_sweep_and_stop_stays_where_it_was(self):
        self.open("#raw=15990")
        play = self.browser.find_element("id", "play")
        play.click()
        self.assertEqual((play.get_attribute("aria-pressed"), play.text), ("true", "Stop sweep"))
        self.assertEqual(self.browser.execute_script("return location.hash"), "#play")
        first = self.wait_shown(not_raw="15990")
        self.assertNotEqual(self.wait_shown(not_raw=first), first)
        play.click()
        self.assertEqual((play.get_attribute("aria-pressed"), play.text), ("false", "Play sweep"))
        shown = self.wait_shown()
        self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=" + shown)
        self.assertEqual(self.readout()["readout-raw-135"], shown)

    def test_sizes_keep_the_canvas_sharp(self):
        self.open("#raw=15990")
        for choice, css_width in (("2", 566), ("1", 283)):
            with self.subTest(size=choice):
                self.browser.find_element("css selector", f'input[name="size"][value="{choice}"]').click()
                width, css = self.browser.execute_script(
                    "const c = document.getElementById('gauge-0'); return [c.width, c.getBoundingClientRect().width]")
                self.assertEqual((width, css), (css_width, css_width))
        self.browser.find_element("css selector", 'input[name="size"][value="fit"]').click()
        width, css = self.browser.execute_script(
            "const c = document.getElementById('gauge-0'); return [c.width, c.getBoundingClientRect().width]")
        self.assertGreater(css, 566)
        self.assertAlmostEqual(width, css, delta=1)

    def test_controls_are_labelled_for_assistive_technology(self):
        self.open("#raw=15990")
        labels = self.browser.execute_script("""
            return ['slider-135', 'raw-135'].map(id => document.getElementById(id).labels[0].textContent)
              .concat([document.getElementById('gauge-0').getAttribute('aria-label'),
                       document.getElementById('slider-135').getAttribute('aria-valuetext')]);""")
        self.assertEqual(labels[:2], ["Variable 135 · Engine speed", "Raw value"])
        self.assertIn("97.59521484375", labels[2])
        self.assertEqual(labels[3], "raw 15990")

    def test_a_page_of_two_gauges_on_other_variables_equals_read_and_render(self):
        """The test module: oil_temp on variable 42 (0 to 150), fuel_flow on 43
        (0 to 1000, its vernier left out of the range)."""
        self.assertEqual(self.open("#42=75&43=512.3", self.two_url), "42=75&43=512.3")
        domains = self.browser.execute_script("""
            return ['42', '43'].map(v => [document.getElementById('slider-' + v).max,
                                          document.getElementById('domain-' + v).textContent,
                                          document.getElementById('slider-' + v).labels[0].textContent]);""")
        self.assertEqual([d[0] for d in domains], ["1500", "10000"])
        self.assertIn("Covers raw 0 to 150 in steps of 0.1", domains[0][1])
        self.assertIn("Covers raw 0 to 1000 in steps of 0.1", domains[1][1])
        self.assertEqual([d[2] for d in domains], ["Variable 42 · Oil temperature", "Variable 43"])
        values = ["--set", "42=75", "--set", "43=512.3"]
        shown = self.readout()
        self.assertEqual((shown["readout-raw-42"], shown["readout-raw-43"]), ("75", "512.3"))
        expected = host_readings(*values, module=TWO_GAUGES)
        self.assertEqual(len(expected), 3)
        self.assertEqual({k: shown[k] for k in expected}, expected)
        for index, gauge in enumerate(("oil_temp", "fuel_flow")):
            with self.subTest(gauge=gauge):
                self.assert_canvas_equals_render(values, 1, TWO_GAUGES, gauge, index)
        # A slider moves its own variable alone, and the fragment follows.
        self.browser.find_element("id", "slider-42").send_keys(HOME)
        self.assertEqual(self.wait_shown(not_raw="42=75&43=512.3"), "42=0&43=512.3")
        self.assertEqual(self.browser.execute_script("return location.hash"), "#42=0&43=512.3")
        # Outside the domain: the note says what the page covers.
        self.open("#42=151", self.two_url)
        self.assertIn("covers raw 0 to 150 in steps of 0.1", self.browser.find_element("id", "note").text)


class ChromiumPage(PageChecks, unittest.TestCase):
    driver = Chromium


class FirefoxPage(PageChecks, unittest.TestCase):
    driver = Firefox


BROWSERS = {"chromium": ChromiumPage, "firefox": FirefoxPage}

if __name__ == "__main__":
    chosen = sys.argv[4:] or list(BROWSERS)
    if not set(chosen) <= set(BROWSERS):
        sys.exit(f"usage: test_page.py GAUGEHOST MODULE TWO_GAUGES [{'|'.join(BROWSERS)} ...]")
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(PageFileTest)]
                               + [loader.loadTestsFromTestCase(BROWSERS[name]) for name in chosen])
    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    browsers = ", ".join(f"{name} {seconds:.1f} s" for name, seconds in STARTED.items())
    print(f"browser tests took {time.monotonic() - started:.1f} s ({browsers or 'no browser started'})")
    for _, reason in result.skipped:
        print(f"skipped: {reason}")
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(0 if STARTED else 77)
