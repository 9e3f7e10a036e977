#!/usr/bin/python3
"""gaugehost's commands stay thin: every function of host/cli/, main
included, is at most 40 lines from its signature to its closing brace, so
the work lives in the libraries and a command reads at a glance."""
import glob
import os
import re
import unittest

ROOT = os.environ.get("SOURCE_ROOT") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
MOST = 40


def functions(path):
    """(first line, length) of each function defined at namespace level."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"[A-Za-z_][\w:<>,*&~ ]*\(", line) and not line.startswith(("namespace", "using", "struct", "class")):
            start = i
            while i < len(lines) and not lines[i].rstrip().endswith(("{", ";")):
                i += 1
            if i < len(lines) and lines[i].rstrip().endswith("{") and not lines[i].rstrip().endswith("} {"):
                while i < len(lines) and not lines[i].startswith("}"):
                    i += 1
                yield start + 1, i - start + 1
        i += 1


class Commands(unittest.TestCase):
    def test_every_function_is_short(self):
        long = [f"{os.path.relpath(p, ROOT)}:{first}: {n} lines"
                for p in sorted(glob.glob(os.path.join(ROOT, "host/cli/*.cpp")))
                for first, n in functions(p) if n > MOST]
        self.assertEqual(long, [])

    def test_the_measure_sees_every_file(self):
        # A file where it finds no function would pass unmeasured.
        unseen = [os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "host/cli/*.cpp"))
                  if not list(functions(p))]
        self.assertEqual(unseen, [])


if __name__ == "__main__":
    unittest.main()
