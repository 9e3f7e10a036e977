#!/usr/bin/python3
"""One catalogue of finding ids: every id is defined once, in the PE
reader's, the sandbox's or the panel layer's header (which brings the other
two in), documented in docs/json.md, and spelled nowhere else in the
workbench's code."""
import os
import re
import unittest

ROOT = os.environ.get("SOURCE_ROOT") or os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
HEADERS = ["host/pe/error_codes.h", "host/emu/error_codes.h", "host/panel/finding_ids.h"]
DEFINITION = re.compile(r'inline constexpr const char\* (\w+) = "([a-z0-9-]+\.[a-z0-9-]+)"')
ID_LITERAL = re.compile(r'"((?:load|cpu|abi|memory|import|service|budget|records|file|behaviour|host)\.[a-z0-9-]+)"')


def catalogue():
    ids = []
    for header in HEADERS:
        with open(os.path.join(ROOT, header)) as f:
            ids += DEFINITION.findall(f.read())
    return ids


def without_comments(line):
    return line.split("//", 1)[0]


class FindingIds(unittest.TestCase):
    def test_each_id_is_defined_once_and_documented(self):
        ids = catalogue()
        values = [v for _, v in ids]
        self.assertGreater(len(values), 50)
        self.assertEqual(len(values), len(set(values)), "an id defined twice")
        names = [n for n, _ in ids]
        self.assertEqual(len(names), len(set(names)), "a name used for two ids")
        with open(os.path.join(ROOT, "docs/json.md")) as f:
            documented = set(re.findall(r"`([a-z0-9-]+\.[a-z0-9-]+)`", f.read()))
        self.assertEqual(sorted(set(values) - documented), [])

    def test_no_code_spells_an_id_outside_the_catalogue(self):
        wrong = []
        for dirpath, _, files in os.walk(os.path.join(ROOT, "host")):
            for name in files:
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, ROOT)
                if rel in HEADERS or not name.endswith((".h", ".cpp")):
                    continue
                with open(path, encoding="utf-8") as f:
                    for n, line in enumerate(f, 1):
                        for literal in ID_LITERAL.findall(without_comments(line)):
                            wrong.append(f"{rel}:{n} spells {literal}")
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
