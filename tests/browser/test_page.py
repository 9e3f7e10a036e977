"""The preview page in headless Chromium: fragments, readings, pixels,
keyboard, console and network.

Usage: PYTHONPATH=tests test_page.py GAUGEHOST MODULE (the PNG reader is
tests/png_pixels.py). Exits 77 (skipped) only when Chromium cannot start here.
"""
import base64
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from png_pixels import read_rgba

GAUGEHOST, MODULE = sys.argv[1], sys.argv[2]
PAGE_BUDGET = 400_000
# Every pixel, each premultiplied channel, within this many 8-bit levels of
# the host's picture: the host resamples in floating point and rounds once,
# the canvas keeps premultiplied 8-bit pixels and blends in fixed point, each
# step off by up to one level. A needle turned 0.1 degree off moves its tip
# by 0.2 pixel, which changes its edge pixels by tens of levels.
PIXEL_TOLERANCE = 3
SLIDER_AT = {"16384": "100", "0": "0", "nan": "0", "inf": "110", "-inf": "0"}
RED_LIMIT_PAST = repr(math.nextafter(106 / 100 * 16384, math.inf))


def start_browser():
    from selenium import webdriver
    options = webdriver.ChromeOptions()
    # Without the GPU process and the background services: a tenth less CPU.
    for arg in ("--headless=new", "--no-sandbox", "--window-size=1000,1200",
                "--force-device-scale-factor=1", "--disable-gpu", "--disable-extensions",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--disable-default-apps", "--mute-audio"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(options=options)


def host_readings(raw):
    """Each needle's reading as `gaugehost read` prints it, by bitmap number."""
    out = subprocess.run([GAUGEHOST, "read", MODULE, "--raw", raw], check=True,
                         capture_output=True, text=True).stdout
    readings = {}
    for line in out.splitlines():
        found = re.search(r" needle (\d+) \(.*\): (\S+)$", line)
        readings[found.group(1)] = found.group(2)
    return readings


def host_picture(raw, scale, folder):
    path = os.path.join(folder, f"render-{scale}.png")
    subprocess.run([GAUGEHOST, "render", MODULE, "--raw", raw, "--scale", str(scale), "-o", path],
                   check=True)
    return read_rgba(path)


def premultiplied(rgba, i):
    a = rgba[i + 3]
    return (rgba[i] * a / 255, rgba[i + 1] * a / 255, rgba[i + 2] * a / 255, a)


def worst_pixel(a, b, width):
    """Largest channel difference over premultiplied pixels, and where."""
    worst, where = 0, None
    for i in range(0, len(a), 4):
        if a[i:i + 4] == b[i:i + 4]:  # most pixels: no need for the arithmetic
            continue
        d = max(abs(x - y) for x, y in zip(premultiplied(a, i), premultiplied(b, i)))
        if d > worst:
            worst, where = d, ((i // 4) % width, (i // 4) // width)
    return worst, where


CANVAS_PIXELS = """
const c = document.getElementById('gauge');
const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let s = '';
for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
return [c.width, c.height, btoa(s)];
"""


def setUpModule():
    """One page for every test, written by gaugehost into a folder of its own."""
    global FOLDER, PAGE
    FOLDER = tempfile.mkdtemp(prefix="gauge-page-")
    PAGE = os.path.join(FOLDER, "gauge.html")
    subprocess.run([GAUGEHOST, "page", MODULE, "-o", PAGE], check=True)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.page = FOLDER, PAGE
        cls.url = "file://" + cls.page
        cls.browser = BROWSER

    def tearDown(self):
        # After every test: no error on the console, nothing fetched. (Warnings
        # include Chromium's advice about the tests' own canvas readbacks.)
        errors = [e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        fetched = set()
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                url = message["params"]["request"]["url"]
                if not url.startswith("data:"):
                    fetched.add(url.split("#")[0])
        if self.opened:  # the log does see requests: the page's own
            self.assertIn(self.url, fetched)
        self.assertLessEqual(fetched, {self.url, "about:blank"}, "the page asked for more")

    def setUp(self):
        self.opened = False

    def open(self, fragment):
        self.opened = True
        self.browser.get("about:blank")
        self.browser.get(self.url + fragment)
        return self.wait_shown()

    def wait_shown(self, not_raw=None):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            shown = self.browser.execute_script(
                "return document.body.dataset.ready && document.getElementById('gauge').dataset.raw")
            if shown and shown != not_raw:
                return shown
            time.sleep(0.02)
        self.fail("the page never showed a reading")

    def readout(self):
        return self.browser.execute_script("""
            const r = {};
            for (const dd of document.querySelectorAll('#readout dd')) r[dd.id] = dd.textContent;
            return r;""")

    def canvas(self):
        width, height, pixels = self.browser.execute_script(CANVAS_PIXELS)
        return width, height, base64.b64decode(pixels)

    def test_page_is_within_budget_and_loads_nothing(self):
        self.assertLess(os.path.getsize(self.page), PAGE_BUDGET)
        with open(self.page, encoding="utf-8") as f:
            html = f.read()
        for reference in ('src="http', "src='http", 'href="http', "@import", "fetch(", "XMLHttpRequest"):
            self.assertNotIn(reference, html)

    def test_fragment_readout_equals_host_read(self):
        # The first opens the page with the fragment; the others change it on
        # the open page (hashchange), as following a shared link in the tab does.
        cases = ["15990", "0", "1", "16384", "18022", RED_LIMIT_PAST, "nan", "-1", "inf", "-inf"]
        for i, raw in enumerate(cases):
            with self.subTest(raw=raw):
                if i == 0:
                    self.assertEqual(self.open("#raw=" + raw), raw)
                else:
                    self.browser.execute_script("location.hash = arguments[0]", "#raw=" + raw)
                    self.assertEqual(self.wait_shown(not_raw=cases[i - 1]), raw)
                shown = self.readout()
                self.assertEqual(shown["readout-raw"], raw)
                expected = host_readings(raw)
                self.assertEqual({k: shown["reading-" + k] for k in expected}, expected)
                if raw in SLIDER_AT:  # the slider follows the raw value
                    self.assertEqual(self.browser.find_element("id", "percent").get_property("value"),
                                     SLIDER_AT[raw])

    def test_unknown_fragment_says_so_and_shows_the_default(self):
        for fragment in ("#raw=18023", "#raw=12.5", "#raw=%3Cb%3E", "#raw=%E0%A4%A", "#nothing"):
            with self.subTest(fragment=fragment):
                self.assertEqual(self.open(fragment), "15990")
                note = self.browser.find_element("id", "note").text
                if fragment.startswith("#raw="):
                    self.assertIn("no reading", note)

    def test_canvas_equals_host_render(self):
        for raw in ("15990", "9000", "17367", RED_LIMIT_PAST, "nan"):
            with self.subTest(raw=raw):
                self.open("#raw=" + raw)
                width, height, pixels = self.canvas()
                host_w, host_h, host = host_picture(raw, 1, self.folder)
                self.assertEqual((width, height), (host_w, host_h))
                worst, where = worst_pixel(pixels, host, width)
                self.assertLessEqual(worst, PIXEL_TOLERANCE, f"pixel {where}")

    def test_keyboard_moves_slider_fragment_and_picture(self):
        from selenium.webdriver.common.keys import Keys
        self.open("#raw=15990")
        before = self.canvas()
        slider = self.browser.find_element("id", "percent")
        slider.send_keys(Keys.ARROW_RIGHT)
        raw = self.wait_shown(not_raw="15990")
        self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=" + raw)
        self.assertGreater(int(raw), 15990)
        self.assertEqual(self.readout()["reading-8192"], host_readings(raw)["8192"])
        self.assertNotEqual(self.canvas(), before)
        slider.send_keys(Keys.HOME)
        self.assertEqual(self.wait_shown(not_raw=raw), "0")
        self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=0")

    def test_raw_field_takes_numbers_and_special_inputs(self):
        from selenium.webdriver.common.keys import Keys
        self.open("#raw=15990")
        field = self.browser.find_element("id", "raw")
        for typed, shown in (("nan", "nan"), ("16384", "16384"), ("INF", "inf")):
            with self.subTest(typed=typed):
                previous = self.browser.execute_script("return document.getElementById('gauge').dataset.raw")
                field.clear()
                field.send_keys(typed, Keys.ENTER)
                self.assertEqual(self.wait_shown(not_raw=previous), shown)
                self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=" + shown)
        field.clear()
        field.send_keys("banana", Keys.ENTER)
        self.assertEqual(field.get_attribute("aria-invalid"), "true")

    def test_play_runs_the_sweep_and_stop_returns(self):
        self.open("#raw=15990")
        play = self.browser.find_element("id", "play")
        play.click()
        self.assertEqual(play.get_attribute("aria-pressed"), "true")
        seen = {self.wait_shown(not_raw="15990")}
        time.sleep(0.8)  # the sweep pauses 0.6 s at 0 %
        seen.add(self.wait_shown())
        self.assertGreater(len(seen), 1)
        self.assertEqual(self.browser.execute_script("return location.hash"), "#raw=15990")
        play.click()
        self.assertEqual(play.get_attribute("aria-pressed"), "false")
        self.assertEqual(self.wait_shown(), "15990")

    def test_sizes_keep_the_canvas_sharp(self):
        self.open("#raw=15990")
        for choice, css_width in (("2", 566), ("1", 283)):
            with self.subTest(size=choice):
                self.browser.find_element("css selector", f'input[name="size"][value="{choice}"]').click()
                width, css = self.browser.execute_script(
                    "const c = document.getElementById('gauge'); return [c.width, c.getBoundingClientRect().width]")
                self.assertEqual((width, css), (css_width, css_width))
        self.browser.find_element("css selector", 'input[name="size"][value="fit"]').click()
        width, css = self.browser.execute_script(
            "const c = document.getElementById('gauge'); return [c.width, c.getBoundingClientRect().width]")
        self.assertGreater(css, 566)
        self.assertAlmostEqual(width, css, delta=1)

    def test_controls_are_labelled_for_assistive_technology(self):
        self.open("#raw=15990")
        labels = self.browser.execute_script("""
            return ['percent', 'raw'].map(id => document.getElementById(id).labels.length)
              .concat([document.getElementById('gauge').getAttribute('aria-label'),
                       document.getElementById('percent').getAttribute('aria-valuetext')]);""")
        self.assertEqual(labels[:2], [1, 1])
        self.assertIn("97.59521484375", labels[2])
        self.assertIn("97.60 %", labels[3])


class HighDensityTest(unittest.TestCase):
    """At device scale 2 the canvas has twice the pixels and equals the host's
    picture drawn twice as large. The same browser, its device scale set
    through DevTools: a second Chromium would double the test's start-up."""

    def test_canvas_equals_host_render_at_scale_2(self):
        browser = BROWSER
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": 1000, "height": 1200, "deviceScaleFactor": 2, "mobile": False})
        try:
            browser.get("about:blank")
            browser.get("file://" + PAGE + "#raw=15990")
            deadline = time.monotonic() + 10
            while not browser.execute_script("return document.body.dataset.ready") and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(browser.execute_script("return window.devicePixelRatio"), 2)
            width, height, pixels = browser.execute_script(CANVAS_PIXELS)
            host_w, host_h, host = host_picture("15990", 2, FOLDER)
            self.assertEqual((width, height), (host_w, host_h))
            worst, where = worst_pixel(base64.b64decode(pixels), host, width)
            self.assertLessEqual(worst, PIXEL_TOLERANCE, f"pixel {where}")
            self.assertEqual([e for e in browser.get_log("browser") if e["level"] == "SEVERE"], [])
        finally:
            browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            browser.get_log("performance")  # this page's requests are not the next test's


if __name__ == "__main__":
    try:
        BROWSER = start_browser()
    except Exception as err:  # selenium missing, or Chromium cannot start
        print(f"skipped: Chromium cannot start here ({str(err).splitlines()[0]})")
        sys.exit(77)
    try:
        started = time.monotonic()
        result = unittest.main(argv=sys.argv[:1], exit=False).result
        print(f"browser tests took {time.monotonic() - started:.1f} s")
    finally:
        BROWSER.quit()
    sys.exit(0 if result.wasSuccessful() else 1)
