"""check's reports for CI: SARIF 2.1.0 validated against its schema, JUnit
XML read back, and accepted findings (--ignore, --baseline) with --fail-on
deciding the exit status, on modules built the usual way (mingw's runtime
adds warnings of its own) and the lifecycle fixtures.

Usage: test_check_formats.py GAUGEHOST FIXTURE_DIR...
"""
import glob
import json
import os
import re
import sys
import tempfile
import unittest

import limits
from report_formats import junit_suites, sarif_errors

GAUGEHOST = sys.argv.pop(1)
FIXTURE_DIRS = sys.argv[1:]
del sys.argv[1:]
ROOT = os.environ["SOURCE_ROOT"]
# mingw's C runtime: an msvcrt import and two TLS callbacks, all warnings; the
# gauge's name holds a space.
C_PLAIN = next(p for d in FIXTURE_DIRS for p in glob.glob(os.path.join(d, "c_plain.gau")))
TWO_GAUGES = next(p for d in FIXTURE_DIRS for p in glob.glob(os.path.join(d, "two_gauges.gau")))


def check(path, *options):
    return limits.run([GAUGEHOST, "check", path, *options], cpu=30, capture_output=True, text=True)


def results(sarif_text):
    return json.loads(sarif_text)["runs"][0]["results"]


def catalogue_ids():
    ids = []
    for header in ("host/pe/error_codes.h", "host/emu/error_codes.h", "host/panel/finding_ids.h"):
        with open(os.path.join(ROOT, header)) as f:
            ids += re.findall(r'inline constexpr const char\* \w+ = "([a-z0-9-]+\.[a-z0-9-]+)"', f.read())
    return ids


class Formats(unittest.TestCase):
    def test_every_fixture_gives_a_valid_sarif_log_and_junit_report(self):
        modules = sorted(p for d in FIXTURE_DIRS for p in glob.glob(os.path.join(d, "*.gau")))
        modules.append(os.environ["GAUGE_FILE"])
        self.assertGreaterEqual(len(modules), 10)
        invalid = []
        for path in modules:
            with self.subTest(os.path.basename(path)):
                sarif, junit = check(path, "--format", "sarif"), check(path, "--format", "junit")
                self.assertEqual((sarif.stderr, junit.stderr), ("", ""))
                self.assertEqual(sarif.returncode, junit.returncode)
                errors = sarif_errors(sarif.stdout)
                if errors:
                    invalid.append((path, errors[:3]))
                    continue
                found = results(sarif.stdout)
                suites = junit_suites(junit.stdout)
                # Exit 1 exactly when an error is found, and JUnit fails a case for each family with one.
                errors = [r for r in found if r["level"] == "error"]
                self.assertEqual(sarif.returncode, 1 if errors else 0)
                failing = [t for cases in suites.values() for t in cases.values() if t is not None]
                self.assertEqual(sum(t.count("\n") for t in failing), len(errors))
        self.assertEqual(invalid, [])

    def test_the_rules_are_the_catalogue(self):
        run = json.loads(check(C_PLAIN, "--format", "sarif").stdout)["runs"][0]
        rules = run["tool"]["driver"]["rules"]
        self.assertEqual(sorted(r["id"] for r in rules), sorted(catalogue_ids()))
        for r in rules:
            self.assertTrue(r["shortDescription"]["text"] and r["fullDescription"]["text"] and r["help"]["text"], r)
            self.assertIn(r["defaultConfiguration"]["level"], ("error", "warning", "note"))
        for result in run["results"]:
            self.assertEqual(rules[result["ruleIndex"]]["id"], result["ruleId"])

    def test_locations_name_the_address_and_the_gauge_needle_and_raw_value(self):
        found = results(check(TWO_GAUGES, "--format", "sarif").stdout)
        [not_finite] = [r for r in found if r["ruleId"] == "behaviour.reading-not-finite"
                        and r["properties"]["finding"]["place"]["gauge"] == "oil_temp"]
        location = not_finite["locations"][0]
        self.assertEqual(location["physicalLocation"]["artifactLocation"]["uri"], "file://" + TWO_GAUGES)
        address = location["physicalLocation"]["address"]
        self.assertEqual(address["absoluteAddress"], 0x10001020)
        self.assertEqual(address["relativeAddress"], 0x1020)
        [logical] = location["logicalLocations"]
        self.assertEqual(logical["fullyQualifiedName"], "oil_temp/needle 0.0/raw inf")

    def test_fingerprints_stay_with_the_finding_from_seed_to_seed(self):
        prints = []
        for seed in ("1", "77"):
            found = results(check(TWO_GAUGES, "--format", "sarif", "--seed", seed).stdout)
            prints.append(sorted((r["ruleId"], r["partialFingerprints"]["gaugehost/v1"]) for r in found))
        self.assertEqual(prints[0], prints[1])
        self.assertEqual(len({p for _, p in prints[0]}), len(prints[0]), "two findings share a fingerprint")

    def test_ignore_accepts_by_id_and_by_gauge_and_fail_on_sets_the_status(self):
        self.assertEqual(check(C_PLAIN).returncode, 0)  # warnings only
        self.assertEqual(check(C_PLAIN, "--fail-on", "warning").returncode, 1)
        ignores = ["--ignore", "file.runtime-dll", "--ignore", "file.tls-callbacks"]
        cases = [  # (extra options, accepted, status with --fail-on warning)
            (ignores, 3, 1),
            (ignores + ["--ignore", "records.gauge-name@oil temperature"], 4, 0),
            (ignores + ["--ignore", "records.gauge-name@fuel flow"], 3, 1),
        ]
        for extra, accepted, status in cases:
            with self.subTest(extra[-1]):
                text = check(C_PLAIN, *extra, "--fail-on", "warning")
                self.assertEqual(text.returncode, status, text.stderr)
                self.assertIn(f", {accepted} accepted (", text.stdout)
                self.assertEqual(text.stdout.count("(accepted: --ignore "), accepted)
                sarif = check(C_PLAIN, *extra, "--format", "sarif")
                self.assertEqual(sarif_errors(sarif.stdout), [])
                self.assertEqual(sum("suppressions" in r for r in results(sarif.stdout)), accepted)
                junit = junit_suites(check(C_PLAIN, *extra, "--fail-on", "warning", "--format", "junit").stdout)
                failing = sum(t is not None for cases in junit.values() for t in cases.values())
                self.assertEqual(failing, status)  # the one family left failing is records

    def test_a_baseline_accepts_what_it_lists_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as d:
            baseline = os.path.join(d, "baseline.json")
            written = check(TWO_GAUGES, "--write-baseline", baseline, "--fail-on", "note")
            self.assertEqual(written.returncode, 0, written.stdout)
            self.assertEqual(check(TWO_GAUGES, "--baseline", baseline, "--fail-on", "note").returncode, 0)
            # A baseline without one finding: that finding alone fails the run.
            with open(baseline) as f:
                document = json.load(f)
            dropped = document["findings"].pop()
            with open(baseline, "w") as f:
                json.dump(document, f)
            r = check(TWO_GAUGES, "--baseline", baseline, "--fail-on", "note", "--json")
            self.assertEqual(r.returncode, 1)
            report = json.loads(r.stdout)
            left = [f for f in report["findings"] if f["accepted"] is None]
            self.assertEqual([f["fingerprint"] for f in left], [dropped["fingerprint"]])
            self.assertEqual(report["accepted"], len(report["findings"]) - 1)
            # A file that is no baseline, an unknown id, a gauge left out: one line each, before any check runs.
            with open(baseline, "w") as f:
                f.write("[1, 2")
            for options, status, words in [(["--baseline", baseline], 1, "not a baseline written by check"),
                                           (["--baseline", os.path.join(d, "none")], 1, "cannot be read"),
                                           (["--ignore", "file.no-such-id"], 2, "no finding has the id"),
                                           (["--ignore", "file.import@"], 2, "no gauge named after the @"),
                                           (["--fail-on", "fatal"], 2, "--fail-on"),
                                           (["--format", "sarif", "--json"], 2, "excludes")]:
                with self.subTest(options):
                    r = check(TWO_GAUGES, *options)
                    self.assertEqual((r.returncode, r.stdout), (status, ""))
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertIn(words, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
