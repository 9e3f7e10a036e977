"""gaugehost on the command line: its output for the built module, checked
against the module's records as pefile reads them, and its errors."""
import os
import re
import subprocess
import sys
import unittest

from pefile_image import ModuleImage

GAUGEHOST = sys.argv.pop(1)
GAUGE_FILE = os.environ["GAUGE_FILE"]


def run(*args):
    return subprocess.run([GAUGEHOST, *args], capture_output=True, text=True, timeout=60)


class TraceTest(unittest.TestCase):
    def test_trace_lists_each_service_call_with_named_records(self):
        rec = ModuleImage(GAUGE_FILE)
        header = rec.u32(rec.exports["Linkage"] + 24)
        root = rec.u32(rec.u32(header + 8))
        out = run("trace", GAUGE_FILE, "--install-value", "0xFFFFFFFF", "--generate-value", "7",
                  "--image-field", "0xFFFFFFFE")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        services = [l.strip() for l in lines if l.startswith("  ")]
        names = [re.split(r"  ", s)[0] for s in services]
        self.assertEqual(names, [
            "query element tree",
            "install element tree", "install mouse regions", "register mouse regions",
            "prepare host variable", "prepare host variable", "initialize element tree",
            "update element tree", "generate element tree", "draw element tree",
            "unregister mouse regions", "kill element tree"])
        r, h = f"0x{root:08x}", f"0x{header:08x}"
        self.assertEqual(services[1], f"install element tree  {r} (static image 4096) 0xffffffff")
        self.assertRegex(services[2], rf"^install mouse regions  0x[0-9a-f]{{8}} \(mouse regions\) {h} \(GaugeHeader\) 0x00000002$")
        self.assertRegex(services[4], r"\(HostVariable 154\)$")
        self.assertRegex(services[5], r"\(HostVariable 136\)$")
        self.assertEqual(services[8], f"generate element tree  {r} (static image 4096) 0x00000007")
        self.assertEqual(lines[0], f"load {GAUGE_FILE} at 0x{rec.base:08x}")
        self.assertEqual(lines[-1], "unload")

    def test_base_option_moves_every_record(self):
        out = run("trace", GAUGE_FILE, "--base", "0x30000000")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("load %s at 0x30000000" % GAUGE_FILE, out.stdout)
        self.assertRegex(out.stdout, r"query element tree  0x3000[0-9a-f]{4} \(static image 4096\)")


class InspectTest(unittest.TestCase):
    def test_inspect_shows_the_records_pefile_finds(self):
        rec = ModuleImage(GAUGE_FILE)
        out = run("inspect", GAUGE_FILE)
        self.assertEqual(out.returncode, 0, out.stderr)
        header = rec.u32(rec.exports["Linkage"] + 24)
        self.assertIn(f"@1 ImportTable  0x{rec.exports['ImportTable']:08x}", out.stdout)
        self.assertIn(f"@2 Linkage      0x{rec.exports['Linkage']:08x}", out.stdout)
        self.assertIn(f"GaugeHeader at 0x{header:08x}: version {rec.u32(header)}, size {rec.u32(header + 44)}",
                      out.stdout)
        self.assertIn("services 0x00000000 in the file", out.stdout)
        for entry in rec.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in entry.directory.entries:
                for lang in name.directory.entries:
                    self.assertIn(f"type {entry.id}, id {name.id}, language 0x{lang.id:08x}, "
                                  f"{lang.data.struct.Size} bytes", out.stdout)
        self.assertIn("kind 1, word at 20 -1, help 0x0000a609", out.stdout)

    def test_a_file_that_is_not_a_module_gives_one_line_and_status_1(self):
        for args in (["inspect", __file__], ["inspect", "/nonexistent.gau"], ["read", GAUGE_FILE],
                     ["read", GAUGE_FILE, "--raw", "zero"], ["trace", GAUGE_FILE, "--base", "0x1234"],
                     ["inspect"], ["frobnicate", GAUGE_FILE]):
            out = run(*args)
            self.assertEqual(out.returncode, 1, args)
            self.assertEqual(out.stdout, "", args)
            self.assertEqual(len(out.stderr.splitlines()), 1, (args, out.stderr))
            self.assertTrue(out.stderr.startswith("gaugehost"), out.stderr)

    def test_help_is_answered_by_every_command(self):
        for command in ("inspect", "trace", "read"):
            out = run(command, "--help")
            self.assertEqual(out.returncode, 0)
            self.assertIn("--base ADDR", out.stdout)
        self.assertEqual(run("--help").returncode, 0)


class ReadTest(unittest.TestCase):
    def test_read_prints_each_needles_reading_as_the_shortest_round_trip_decimal(self):
        for raw, sub_dial, main in (("15990", "75", "97.59521484375"), ("0x40cf3b0000000000", "75", "97.59521484375"),
                                    ("nan", "0", "0"), ("inf", "0", "106"), ("-inf", "0", "0")):
            out = run("read", GAUGE_FILE, "--raw", raw)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.splitlines(), [
                f"Quarn_Zr80.gas_producer needle 8195: {sub_dial}",
                f"Quarn_Zr80.gas_producer needle 8192: {main}"], raw)


if __name__ == "__main__":
    unittest.main()
