"""Every gaugehost command talks to a module in the host's order (DLL entry,
ModuleInit, query, install, initialize; for each frame update, generate, the
value routines and, when drawing, draw; then kill, ModuleDeinit, DLL entry).
So a gauge that sets itself up in install or in initialize reads, draws and
checks exactly like one that needs no setting up; and a fault in a value
routine names the instruction, which objdump confirms.

The gauges are the tests' own (lifecycle_gauge/lifecycle_gauge.c): each reads
raw x factor / divisor; `plain` has both at 1 from the start,
`factor_in_install` sets the factor in install, `divisor_in_initialize` the
divisor in initialize, and `faults_in_value` reads through a null pointer.

Usage: test_lifecycle_order.py GAUGEHOST GAUGE_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
GAUGE_DIR = sys.argv.pop(1)
SET_UP = ("factor_in_install", "divisor_in_initialize")
RAWS = ("90", "15990", "-7.5", "nan", "inf", "0x7ff0000000000001")


def gauge(name):
    return os.path.join(GAUGE_DIR, name + ".gau")


def run(*args):
    return limits.run([GAUGEHOST, *args], capture_output=True)


def succeeded(testcase, *args):
    out = run(*args)
    testcase.assertEqual(out.returncode, 0, out.stderr.decode())
    return out.stdout


class SetUpGaugesReadAsTheSimulatorShowsThem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def outputs(self, name):
        """Everything each command says of the gauge's readings."""
        out = {}
        raws = [a for r in RAWS for a in ("--raw", r)]
        out["read"] = [r["readings"] for r in json.loads(succeeded(self, "read", gauge(name), *raws, "--json"))["raws"]]
        for command, args in (("render", ["--raw", "90"]), ("sweep", []), ("sheet", ["--sheet"])):
            png = os.path.join(self.tmp.name, f"{name}.{command}.png")
            succeeded(self, "sweep" if command == "sheet" else command, gauge(name), *args, "-o", png)
            with open(png, "rb") as f:
                out[command] = f.read()
        page = os.path.join(self.tmp.name, name + ".html")
        succeeded(self, "page", gauge(name), "-o", page)
        with open(page, encoding="utf-8") as f:
            # The readings and angles of every state the page offers, packed.
            out["page"] = re.search(r'"data":"([^"]+)"', f.read()).group(1)
        report = json.loads(run("check", gauge(name), "--json").stdout)
        out["check"] = [(f["id"], f["place"]["routine"], f["message"]) for f in report["findings"]]
        return out

    def test_every_command_reads_them_as_the_gauge_that_needs_no_setting_up(self):
        plain = self.outputs("plain")
        self.assertEqual(plain["read"], [[90], [15990], [-7.5], ["nan"], ["inf"], ["nan"]])
        for name in SET_UP:
            with self.subTest(name):
                got = self.outputs(name)
                for command in plain:
                    self.assertEqual(got[command], plain[command], command)

    def test_trace_shows_the_conversation_and_the_reading(self):
        name = "factor_in_install"
        lines = succeeded(self, "trace", gauge(name), "--raw", "90").decode().splitlines()
        needle = next(l for l in lines if " value routine " in l)
        self.assertRegex(needle, r"^lifecycle value routine of needle 8192 \(tree 0\.0, record 0x[0-9a-f]{8}\), raw 90: 90$")
        steps = [l.split(" ")[1] if l.startswith("lifecycle ") else l for l in lines[1:-1] if not l.startswith("  ")]
        self.assertEqual(steps, ["DLL entry (process attach)", "ModuleInit", "query", "install", "initialize", "update",
                                 "generate", "value", "draw", "kill", "ModuleDeinit", "DLL entry (process detach)"])
        # The factor is written in install and again in kill.
        self.assertEqual(lines[-1], "the module wrote 8 bytes of its own image")


def objdump_text(path, address):
    """The instruction at `address` as objdump writes it, squeezed for comparison."""
    listing = subprocess.run(["i686-w64-mingw32-objdump", "-d", "-M", "intel", path], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and int(parts[0].strip().rstrip(":"), 16) == address:
            return squeezed(parts[2])
    raise AssertionError(f"no instruction at {address:#x}")


def squeezed(text):
    return re.sub(r"\s+", "", text.lower())


class AFaultNamesTheInstruction(unittest.TestCase):
    LINE = re.compile(r"^value routine of needle 8192 at 0x(?P<routine>[0-9a-f]{8}): raw (?P<raw>[^:]+): "
                      r"at 0x(?P<at>[0-9a-f]{8}) '(?P<text>[^']+)': read of unmapped address 0x00000010$")

    def check_names(self, line, raw):
        m = self.LINE.match(line)
        self.assertIsNotNone(m, line)
        self.assertEqual(m["raw"], raw)
        routine, at = int(m["routine"], 16), int(m["at"], 16)
        self.assertTrue(routine <= at < routine + 32, line)
        # The disassembler's text is the instruction objdump finds there.
        self.assertEqual(squeezed(m["text"]), objdump_text(gauge("faults_in_value"), at))
        return at, m["text"]

    def test_each_command_names_it_in_one_line(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        out = os.path.join(tmp.name, "out")
        named = set()
        for command, args, raw in (("read", ["--raw", "90"], "90"), ("trace", ["--raw", "90"], "90"),
                                   ("render", ["--raw", "90", "-o", out + ".png"], "90"),
                                   ("sweep", ["--range", "135=0:1", "-o", out + ".png"], "0"),
                                   ("page", ["--range", "135=0:1", "-o", out + ".html"], "0")):
            with self.subTest(command):
                r = run(command, gauge("faults_in_value"), *args)
                self.assertEqual(r.returncode, 1)
                prefix = f"gaugehost {command}: "
                err = r.stderr.decode()
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith(prefix), err)
                named.add(self.check_names(err[len(prefix):].rstrip("\n"), raw))
        self.assertEqual(len(named), 1, named)

    def test_check_and_json_carry_the_instruction(self):
        r = run("check", gauge("faults_in_value"))
        self.assertEqual(r.returncode, 1)
        [line] = [l for l in r.stdout.decode().splitlines() if l.startswith("error")]
        severity, code, rest = line.split(None, 2)
        self.assertEqual(code, "memory.unmapped")
        at, text = self.check_names(rest, "0")

        report = json.loads(run("check", gauge("faults_in_value"), "--json").stdout)
        [finding] = report["findings"]
        self.assertEqual(finding["instruction"], {"address": at, "text": text})
        self.assertEqual(finding["place"]["routine"], "value routine of needle 8192")

        trace = json.loads(run("trace", gauge("faults_in_value"), "--json").stdout)
        failed = trace["steps"][-1]
        self.assertEqual((failed["routine"], failed["raw_value"], failed["reading"]), ("value routine", 0, None))
        self.assertEqual(failed["error"]["code"], "memory.unmapped")
        self.assertEqual(failed["error"]["instruction"], {"address": at, "text": text})
        self.assertFalse(trace["unloaded"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
