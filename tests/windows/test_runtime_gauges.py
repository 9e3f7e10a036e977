"""Gauges built the ordinary way, with the C runtime (and a C++ one with its
runtimes linked in), run in gaugehost's Windows process as under Windows:
they load, read, trace and check cleanly; what they print is captured and
escaped; and each way they can misbehave (a function the host lacks, a
thread-block field past what it provides, a heap that runs out, a compiler's
runtime DLL) ends in one line naming it, within a time and memory limit.

The gauges are fixtures/runtime_gauge.c built five ways and
fixtures/runtime_gauge.cpp (see their comments); each reads raw x factor
held to the scale's 0..106, the C++ one clamping past 106 through a thrown
exception.

Usage: test_runtime_gauges.py GAUGEHOST GAUGE_DIR RUNTIME_DLL_MODULE
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import pefile

import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
GAUGE_DIR = sys.argv.pop(1)
RUNTIME_DLL_MODULE = sys.argv.pop(1)  # imports libgcc_s_dw2-1.dll
ROOT = os.environ["SOURCE_ROOT"]
FIXTURES = os.path.join(ROOT, "tests", "windows", "fixtures")

RAWS = ("0", "90", "150")
READINGS = {"c_plain": [0, 90, 106], "c_printf_in_init": [0, 90, 106], "c_counter": [0, 90, 106],
            "c_factor_in_install": [0, 90, 106], "c_alloc_in_install": [0, 90, 106],
            "cpp_exception": [0, 90, 106]}


def gauge(name):
    return os.path.join(GAUGE_DIR, name + ".gau")


def run(*args):
    return limits.run([GAUGEHOST, *args], memory=4 << 30, capture_output=True)


def documented_imports():
    """(dll, name) rows of the table in docs/windows_process.md."""
    with open(os.path.join(ROOT, "docs", "windows_process.md")) as f:
        return {(m[1].lower(), m[2]) for m in re.finditer(r"^\| `([A-Za-z0-9.]+\.dll)` \| `([A-Za-z_0-9]+)` \|", f.read(), re.M)}


def coded_imports():
    """(dll, name) of every declaration in host/winproc/functions.h."""
    with open(os.path.join(ROOT, "host", "winproc", "functions.h")) as f:
        text = f.read()
    return {(m[1] + ".dll", m[2]) for m in re.finditer(r'^WINPROC_\w+\((?:\w+, )?(kernel32|msvcrt), "([A-Za-z_0-9]+)"', text, re.M)}


class RuntimeGauges(unittest.TestCase):
    def test_each_reads_as_under_windows_in_one_session(self):
        for name, readings in READINGS.items():
            with self.subTest(gauge=name):
                out = run("read", gauge(name), *sum((["--raw", r] for r in RAWS), []), "--json")
                self.assertEqual(out.returncode, 0, out.stderr.decode())
                got = [r for frame in json.loads(out.stdout)["raws"] for r in frame["readings"]]
                self.assertEqual(got, readings)

    def test_trace_shows_the_modules_output_escaped_and_in_its_step(self):
        out = run("trace", gauge("c_printf_in_init"), "--raw", "90")
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        self.assertNotIn(b"\x1b", out.stdout)
        lines = out.stdout.decode().splitlines()
        at = lines.index("  output: oil gauge: 1 needle, scale to 106.0, ready\\x1b[0m")
        self.assertEqual(lines[at - 1], "ModuleInit")
        steps = json.loads(run("trace", gauge("c_printf_in_init"), "--json").stdout)["steps"]
        outputs = {s["routine"]: s["output"] for s in steps if "output" in s}
        self.assertEqual(outputs, {"ModuleInit": "oil gauge: 1 needle, scale to 106.0, ready\\x1b[0m\\x0a"})
        self.assertEqual([s["error"] for s in steps], [None] * len(steps))

    def test_check_finds_no_error_and_every_import_is_provided(self):
        for name in READINGS:
            with self.subTest(gauge=name):
                out = run("check", gauge(name), "--json")
                report = json.loads(out.stdout)
                errors = [f for f in report["findings"] if f["severity"] == "error"]
                self.assertEqual(errors, [])
                # file.import would name each imported function the host lacks.
                self.assertNotIn("file.import", {f["id"] for f in report["findings"]})

    def test_the_import_table_in_code_and_docs_agree_and_cover_the_fixtures(self):
        coded = coded_imports()
        self.assertEqual(coded, documented_imports())
        for name in READINGS:
            pe = pefile.PE(gauge(name), fast_load=False)
            imported = {(e.dll.decode().lower(), i.name.decode())
                        for e in pe.DIRECTORY_ENTRY_IMPORT for i in e.imports}
            self.assertLessEqual(imported, coded, name)
            if name == "c_printf_in_init":  # the data imports, which need real objects
                self.assertLessEqual({("msvcrt.dll", "_iob"), ("msvcrt.dll", "__mb_cur_max")}, imported)


class Misbehaving(unittest.TestCase):
    """Each built from runtime_gauge.c with one define; install misbehaves."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        subprocess.run(["i686-w64-mingw32-windres", "-I", os.path.join(ROOT, "resources"),
                        os.path.join(FIXTURES, "gauge.rc"), "-O", "coff", "-o", "pictures.o"],
                       cwd=cls.dir.name, check=True)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def build(self, *defines):
        stem = os.path.join(self.dir.name, "_".join(d.split("=")[0] for d in defines).lower())
        subprocess.run(["i686-w64-mingw32-gcc", *["-D" + d for d in defines], "-O2", "-shared",
                        os.path.join(FIXTURES, "runtime_gauge.c"), os.path.join(self.dir.name, "pictures.o"),
                        "-o", stem + ".gau"], check=True)
        return stem + ".gau"

    def test_each_ends_in_one_line_naming_what_it_did(self):
        cases = [
            (("CALLS_ABSENT",), "import.call",
             "install routine at 0x", "called KERNEL32.dll!GetTickCount, which this host does not provide"),
            (("THREAD_FIELD=0x1f00",), "memory.unmapped",
             "install routine at 0x", "thread-block field fs:[0x1f00], which this host does not provide"),
            (("HEAP_HOG",), "budget.heap",
             "install routine at 0x", "malloc: malloc of 1048576 bytes would pass the heap budget of 4194304 bytes"),
        ]
        for defines, code, routine, phrase in cases:
            path = self.build(*defines)
            with self.subTest(defines=defines, command="read"):
                out = run("read", path, "--raw", "90")
                self.assertEqual(out.returncode, 1)
                err = out.stderr.decode()
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(routine, err)
                self.assertIn(phrase, err)
            with self.subTest(defines=defines, command="trace"):
                steps = json.loads(run("trace", path, "--json").stdout)["steps"]
                self.assertEqual(steps[-1]["routine"], "install")
                self.assertEqual(steps[-1]["error"]["code"], code)

    def test_a_thread_block_field_inside_the_block_reads_as_windows_fills_it(self):
        # fs:[0x18] is the block's own address; the gauge reads it and goes on.
        out = run("read", self.build("THREAD_FIELD=0x18"), "--raw", "90")
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        self.assertTrue(out.stdout.decode().rstrip().endswith(": 90"), out.stdout)

    def test_a_runtime_dll_is_refused_in_one_line_naming_it(self):
        for command in (("read", "--raw", "90"), ("trace",)):
            with self.subTest(command=command):
                out = run(*command, RUNTIME_DLL_MODULE)
                self.assertEqual(out.returncode, 1)
                self.assertEqual(out.stderr.decode().count("\n"), 1)
                self.assertIn("imports libgcc_s_dw2-1.dll, a compiler's runtime DLL this host does not load",
                              out.stderr.decode())

    def test_a_dll_windows_does_not_provide_fails_the_load_as_on_windows(self):
        # The runtime-DLL gauge with its DLL renamed (same length) to one no
        # Windows installation has: Windows refuses the load (error 126).
        with open(RUNTIME_DLL_MODULE, "rb") as f:
            data = f.read()
        self.assertIn(b"libgcc_s_dw2-1.dll", data)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "missing_dll.gau")
            with open(path, "wb") as f:
                f.write(data.replace(b"libgcc_s_dw2-1.dll", b"quarn_missing1.dll"))
            for command in (("read", "--raw", "90"), ("trace",), ("inspect",)):
                with self.subTest(command=command):
                    out = run(*command, path)
                    self.assertEqual(out.returncode, 1)
                    self.assertEqual(out.stderr.decode().count("\n"), 1, out.stderr)
                    self.assertIn("imports quarn_missing1.dll, a DLL Windows does not provide", out.stderr.decode())
            out = run("check", path, "--json")
            self.assertEqual(out.returncode, 1)
            errors = {f["id"] for f in json.loads(out.stdout)["findings"] if f["severity"] == "error"}
            self.assertIn("file.missing-dll", errors)


if __name__ == "__main__":
    unittest.main()
