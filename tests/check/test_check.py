"""gaugehost check on the built module and on faulty copies of it: each
fixture changes a few bytes and must give its finding, with the right
severity and exit status, in text and in JSON."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from patched_module import GaugeRecords, PatchedModule

GAUGEHOST = sys.argv.pop(1)
RUNTIME_MODULE = sys.argv.pop(1)  # built with the C runtime and libgcc's DLL
GAUGE_FILE = os.environ["GAUGE_FILE"]

# Routines written over the main needle's value routine (or another routine)
# in place, as machine code.
X87_SQUARE = bytes.fromhex("8b442404" "dd400c" "d8c8" "c20400")       # value squared on the x87
QUIET_NAN = bytes.fromhex("680000f87f" "6a00" "dd0424" "83c408" "c20400")  # returns a NaN
OWN_ADDRESS = bytes.fromhex("e800000000" "58" "50" "db0424" "58" "c20400")  # returns where it runs
CLOBBERS_EBX = bytes.fromhex("31db" "c3")
ENTRY_FAILS = bytes.fromhex("31c0" "c20c00")                            # answers 0 to attach

DATA_DIRECTORIES = 96  # offset in the PE32 optional header
BASE_RELOCATION = 5


def run(*args, stdin=None):
    return subprocess.run([GAUGEHOST, *args], capture_output=True, text=True, timeout=60, input=stdin)


def strip_relocations(m, g):
    at = m.rec.pe.OPTIONAL_HEADER.get_file_offset() + DATA_DIRECTORIES + 8 * BASE_RELOCATION
    m.header_u32(at, 0).header_u32(at + 4, 0)


def writable_code_without_nx(m, g):
    text = m.rec.pe.sections[0]
    m.header_u32(text.get_file_offset() + 36, text.Characteristics | 0x80000000)
    m.header_u16(70, m.rec.pe.OPTIONAL_HEADER.DllCharacteristics & ~0x0100)


# (name, patch, expected findings {id: severity}, exit status). Ids that the
# host's guards name more finely are given as alternatives.
FIXTURES = [
    ("no_relocations", strip_relocations, {"file.relocations": "error"}, 1),
    ("entry_fails", lambda m, g: m.put(g.entry, ENTRY_FAILS), {"file.entry": "error"}, 1),
    ("wx_no_nx", writable_code_without_nx, {"file.wx-section": "warning", "file.nxcompat": "warning"}, 0),
    ("scale_order", lambda m, g: m.f64(g.scale_entry(g.main, 1) + 8, 70.0), {"records.scale-order": "error"}, 1),
    ("pivot_outside", lambda m, g: m.u32(g.main + 24, 119), {"records.pivot": "error"}, 1),
    ("face_size", lambda m, g: m.u32(g.header + 44, 284), {"records.face-size": "error"}, 1),
    ("bitmap_missing", lambda m, g: m.u32(g.main + 4, 8193), {"records.bitmap-missing": "error"}, 1),
    ("element_twice", lambda m, g: m.u32(g.main + 40, m.rec.u32(g.root + 40)),
     {"records.element-reused": "error", "file.relocation-missing": "error"}, 1),
    ("child_list_outside", lambda m, g: m.u32(g.root + 40, 0x70000000), {"records.pointer": "error"}, 1),
    ("unknown_kind", lambda m, g: m.u32(g.main, 7), {"records.element-kind": "error"}, 1),
    ("x87_precision", lambda m, g: m.put(m.rec.u32(g.main + 88), X87_SQUARE), {"behaviour.fp-state": "error"}, 1),
    ("not_finite", lambda m, g: m.put(m.rec.u32(g.main + 88), QUIET_NAN), {"behaviour.reading-not-finite": "error"}, 1),
    ("base_dependent", lambda m, g: m.put(m.rec.u32(g.main + 88), OWN_ADDRESS), {"behaviour.base-dependent": "error"}, 1),
    ("callee_saved", lambda m, g: m.put(m.rec.u32(g.header + 12), CLOBBERS_EBX),
     {("behaviour.call", "abi.callee-saved"): "error"}, 1),
]

class CheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.paths = {}
        for name, patch, _, _ in FIXTURES:
            m = PatchedModule(GAUGE_FILE)
            patch(m, GaugeRecords(m.rec))
            cls.paths[name] = m.write(cls.tmp.name, name + ".gau")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_json(self, path):
        out = run("check", path, "--json")
        report = json.loads(out.stdout)
        self.assertEqual(report["errors"], sum(f["severity"] == "error" for f in report["findings"]))
        self.assertEqual(report["warnings"], sum(f["severity"] == "warning" for f in report["findings"]))
        for f in report["findings"]:
            self.assertEqual(set(f), {"severity", "id", "place", "message", "instruction"})
            if f["instruction"] is not None:
                self.assertEqual(set(f["instruction"]), {"address", "text"})
                self.assertIn(f"at 0x{f['instruction']['address']:08x} '{f['instruction']['text']}': ", f["message"])
            self.assertIn(f["severity"], ("error", "warning"))
            self.assertRegex(f["id"], r"^[a-z]+\.[a-z0-9-]+$")
            self.assertTrue(f["place"]["text"])
        return out, report

    def test_the_built_module_passes(self):
        out, report = self.check_json(GAUGE_FILE)
        self.assertEqual(report["findings"], [])
        self.assertEqual(out.returncode, 0)
        self.assertEqual(len(report["bases"]), 3)
        self.assertEqual(len(set(report["bases"])), 3)

    def test_each_faulty_fixture_gives_its_finding(self):
        for name, _, expected, status in FIXTURES:
            with self.subTest(name):
                out, report = self.check_json(self.paths[name])
                self.assertEqual(out.returncode, status, out.stderr)
                found = {f["id"]: f["severity"] for f in report["findings"]}
                for ids, severity in expected.items():
                    ids = ids if isinstance(ids, tuple) else (ids,)
                    hits = [found[i] for i in ids if i in found]
                    self.assertEqual(hits, [severity], (ids, report["findings"]))

    def test_runtime_imports_and_tls_callbacks(self):
        _, report = self.check_json(RUNTIME_MODULE)
        dlls = ("libgcc_s_dw2-1.dll", "KERNEL32.dll", "msvcrt.dll")
        imports = {(f["severity"], f["id"], dll) for f in report["findings"] for dll in dlls if dll in f["message"]}
        self.assertEqual(imports, {("error", "file.runtime-dll", "libgcc_s_dw2-1.dll"),
                                   ("warning", "file.import", "KERNEL32.dll"),
                                   ("warning", "file.runtime-dll", "msvcrt.dll")})
        self.assertIn("file.tls-callbacks", {f["id"] for f in report["findings"]})

    def test_a_finding_names_its_place(self):
        g = GaugeRecords(PatchedModule(GAUGE_FILE).rec)
        _, report = self.check_json(self.paths["pivot_outside"])
        [pivot] = [f for f in report["findings"] if f["id"] == "records.pivot"]
        self.assertEqual(pivot["place"]["address"], g.main)
        self.assertEqual(pivot["place"]["field"], "pivot")
        self.assertIn("119", pivot["message"])
        _, report = self.check_json(self.paths["not_finite"])
        [nan] = [f for f in report["findings"] if f["id"] == "behaviour.reading-not-finite"]
        self.assertEqual(nan["place"]["routine"], "value routine of needle 8192")
        self.assertEqual(nan["place"]["address"], PatchedModule(GAUGE_FILE).rec.u32(g.main + 88))
        self.assertIsNone(nan["instruction"])  # a wrong reading, not a fault
        # A fault names the routine in its place and the instruction that returned.
        _, report = self.check_json(self.paths["callee_saved"])
        [saved] = [f for f in report["findings"] if f["id"] == "abi.callee-saved"]
        query = PatchedModule(GAUGE_FILE).rec.u32(g.header + 12)
        self.assertEqual(saved["place"]["text"], f"query routine of Quarn_Zr80.gas_producer at 0x{query:08x}")
        self.assertEqual(saved["instruction"], {"address": query + 2, "text": "ret"})
        self.assertEqual(saved["message"], f"at 0x{query + 2:08x} 'ret': did not preserve EBX (0xb0b1b2b3 became 0x00000000)")

    def test_text_report_lists_findings_and_counts(self):
        out = run("check", self.paths["wx_no_nx"])
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[0], "check " + self.paths["wx_no_nx"])
        self.assertRegex(out.stdout, r"(?m)^warning file\.wx-section +at 0x10001000, section \.text: section \.text is both writable and executable$")
        self.assertRegex(lines[-1], r"^0 errors, 2 warnings \(behaviour checked at 0x10000000, 0x[0-9a-f]{8}, 0x[0-9a-f]{8}\)$")

    def test_unreadable_files_and_misuse_exit_2(self):
        with open(os.path.join(self.tmp.name, "notes.gau"), "w") as f:
            f.write("not a module\n")
        for args in (["check", f.name], ["check", self.tmp.name], ["check", "/nonexistent.gau"], ["check"],
                     ["check", GAUGE_FILE, "--base", "0x20000000"]):
            out = run(*args)
            self.assertEqual(out.returncode, 2, args)
            self.assertEqual(out.stdout, "", args)
            self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)


if __name__ == "__main__":
    unittest.main()
