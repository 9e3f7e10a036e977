"""The runtime-built gauges under Wine's real loader and under gaugehost's
Windows process, through the host's order of calls with the raw values 0,
90 and 150: the steps, the service calls each made (by table offset), what
the module printed in each and every reading (to the bit) must be the same.
The Wine side is the report tests/wine/run wrote with --sessions (the Wine
conformance run, in the prefix it booted anyway); a difference is shown as a
diff naming the gauge.

Usage: test_wine_sessions.py GAUGEHOST SESSIONS_REPORT GAUGE...
Exit status 77 when there is no report: Wine could not run here.
"""
import difflib
import json
import os
import struct
import sys
import unittest

import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
REPORT = sys.argv.pop(1)
GAUGES = sys.argv[1:]
del sys.argv[1:]
RAWS = ("0", "90", "150")


def bits(value):
    return "0x%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def wine_sessions():
    """{gauge file name: [line]} from the panel host's report; service lines
    cut to their table offset."""
    sessions, lines = {}, None
    with open(REPORT, encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            if line.startswith("module "):
                lines = sessions.setdefault(line.replace("\\", "/").rsplit("/", 1)[-1], [])
            elif line.startswith("  service "):
                lines.append("service " + line.split()[1])
            elif lines is not None and not line.startswith("unload: "):
                lines.append(line)
    return sessions


def gaugehost_session(path):
    """The same lines from gaugehost: the trace's steps (the first frame's
    repeated for each raw value) with their calls and output, and read's
    readings of one session over all raw values."""
    trace = limits.run([GAUGEHOST, "trace", path, "--json", "--raw", RAWS[0]], capture_output=True)
    read = limits.run([GAUGEHOST, "read", path, "--json", *sum((["--raw", r] for r in RAWS), [])],
                      capture_output=True)
    if trace.returncode or read.returncode:
        return ["gaugehost failed: " + (trace.stderr + read.stderr).decode()]
    steps = json.loads(trace.stdout)["steps"]
    frames = json.loads(read.stdout)["raws"]
    frame_routines = ("update", "generate", "value routine", "draw")
    first = next(i for i, s in enumerate(steps) if s["routine"] == "update")
    last = max(i for i, s in enumerate(steps) if s["routine"] in frame_routines)

    def step_lines(step, frame=None, needle=0):
        out = ["step " + step["routine"]]
        # The module's output as it wrote it; the JSON holds it escaped.
        text = step.get("output", "").encode().decode("unicode_escape") if "output" in step else ""
        out += text.splitlines()
        out += ["service %d" % c["entry"] for c in step["calls"]]
        if frame is not None and step["routine"] == "value routine":
            out.append("reading %s %s" % (frame["raw_bits"], bits(frame["readings"][needle])))
        return out

    lines = []
    for s in steps[:first]:
        lines += step_lines(s)
    for frame in frames:
        needle = 0
        for s in steps[first:last + 1]:
            lines += step_lines(s, frame, needle)
            needle += s["routine"] == "value routine"
    for s in steps[last + 1:]:
        lines += step_lines(s)
    return lines


class WineSessions(unittest.TestCase):
    def test_each_gauge_runs_as_under_the_real_loader(self):
        wine = wine_sessions()
        for path in GAUGES:
            name = os.path.basename(path)
            with self.subTest(gauge=name):
                self.assertIn(name, wine, "the Wine report has no session of " + name)
                ours = gaugehost_session(path)
                if wine[name] != ours:
                    diff = "\n".join(difflib.unified_diff(wine[name], ours, "under Wine", "in gaugehost", lineterm=""))
                    self.fail(name + " differs:\n" + diff)


if __name__ == "__main__":
    if not os.path.exists(REPORT):
        print("no Wine sessions report at " + REPORT + ": Wine did not run here")
        sys.exit(77)
    unittest.main()
