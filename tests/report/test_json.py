"""The JSON documents of inspect, trace and read: each is one valid document
on stdout, and its record fields match what pefile reads from the file."""
import json
import os
import sys
import tempfile
import unittest

from patched_module import GaugeRecords, PatchedModule
from pefile_image import ModuleImage
import limits

GAUGEHOST = sys.argv.pop(1)
GAUGE_FILE = os.environ["GAUGE_FILE"]


def document(*args, stdin=None):
    out = limits.run([GAUGEHOST, *args, "--json"], capture_output=True, text=True, input=stdin)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


class InspectJsonTest(unittest.TestCase):
    def test_records_match_pefile(self):
        rec = ModuleImage(GAUGE_FILE)
        g = GaugeRecords(rec)
        doc = document("inspect", GAUGE_FILE)
        self.assertEqual(doc["base"], rec.base)
        self.assertEqual({e["name"]: e["address"] for e in doc["exports"]}, rec.exports)
        self.assertEqual(doc["linkage"]["words"], [rec.u32(g.linkage + 4 * i) for i in range(8)])
        self.assertEqual(doc["import_table"]["words"][1], 0)  # as the file has it
        [gauge] = doc["gauges"]
        self.assertEqual((gauge["header"], gauge["name"], gauge["size"]), (g.header, rec.cstring(rec.u32(g.header + 4)), rec.u32(g.header + 44)))
        self.assertEqual([e["place"] for e in gauge["elements"]], ["0", "0.0", "0.0.0"])
        main = gauge["elements"][2]
        self.assertEqual(main["address"], g.main)
        self.assertEqual(main["pivot"], list(rec.point(g.main + 24)))
        self.assertEqual(main["scale"][3], {"point": list(rec.point(g.scale_entry(g.main, 3))),
                                            "reading": rec.f64(g.scale_entry(g.main, 3) + 8)})
        self.assertEqual([r["word20"] for r in gauge["mouse_regions"]["regions"]], [-1, -1, -1])
        sizes = {(e.id, n.id): lang.data.struct.Size
                 for e in rec.pe.DIRECTORY_ENTRY_RESOURCE.entries
                 for n in e.directory.entries for lang in n.directory.entries}
        self.assertEqual({(r["type"], r["id"]): r["size"] for r in doc["resources"]}, sizes)
        self.assertEqual({r["type_name"] for r in doc["resources"]}, {"bitmap", "version"})
        self.assertEqual(doc["problems"], [])
        self.assertIsNone(doc["entry_failure"])


class TraceJsonTest(unittest.TestCase):
    def test_steps_and_calls_with_named_records(self):
        g = GaugeRecords(ModuleImage(GAUGE_FILE))
        doc = document("trace", GAUGE_FILE, "--install-value=0xFFFFFFFF")
        self.assertEqual([s["routine"] for s in doc["steps"]],
                         ["DLL entry (process attach)", "ModuleInit", "query", "install", "initialize", "update",
                          "generate", "value routine", "value routine", "draw", "kill", "ModuleDeinit",
                          "DLL entry (process detach)"])
        install = doc["steps"][3]
        self.assertEqual(install["address"], g.rec.u32(g.header + 16))
        self.assertEqual(install["argument"], 0xFFFFFFFF)
        self.assertEqual([c["service"] for c in install["calls"]],
                         ["install element tree", "install mouse regions", "register mouse regions"])
        self.assertEqual(install["calls"][0]["args"], [{"value": g.root, "record": "static image 4096"},
                                                       {"value": 0xFFFFFFFF, "record": None}])
        sub_dial = doc["steps"][7]
        self.assertEqual(sub_dial["needle"], {"place": "0.0", "resource": 8195, "address": g.sub_dial})
        self.assertEqual(sub_dial["address"], g.rec.u32(g.sub_dial + 88))
        self.assertEqual((sub_dial["raw_bits"], sub_dial["raw_value"], sub_dial["reading"]),
                         ("0x0000000000000000", 0, 0))
        self.assertEqual(doc["steps"][8]["needle"]["address"], g.main)
        self.assertTrue(all(s["needle"] is None and s["reading"] is None for i, s in enumerate(doc["steps"])
                            if i not in (7, 8)))
        self.assertTrue(all(s["error"] is None for s in doc["steps"]))
        self.assertTrue(doc["unloaded"])

    def test_a_failing_dll_entry_is_the_step_that_carries_the_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            m = PatchedModule(GAUGE_FILE)
            path = m.put(GaugeRecords(m.rec).entry, bytes.fromhex("31c0c20c00")).write(tmp, "entry_fails.gau")
            out = limits.run([GAUGEHOST, "trace", path, "--json"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        doc = json.loads(out.stdout)
        [step] = doc["steps"]
        self.assertEqual((step["routine"], step["gauge"], step["calls"]), ("DLL entry (process attach)", None, []))
        self.assertEqual(step["error"]["code"], "load.entry")
        self.assertIn("answered 0x00000000 to process attach", step["error"]["message"])
        self.assertFalse(doc["unloaded"])
        self.assertEqual(out.stderr, "gaugehost trace: " + step["error"]["message"] + "\n")


class ReadJsonTest(unittest.TestCase):
    def test_a_curve_in_one_call_from_options_and_stdin(self):
        g = GaugeRecords(ModuleImage(GAUGE_FILE))
        doc = document("read", GAUGE_FILE, "--raw", "15990", "--raw=-inf", "--raw", "-", stdin="0\n\n  nan  \n0x7ff0000000000001\n")
        self.assertEqual(doc["needles"], [
            {"gauge": "Quarn_Zr80.gas_producer", "place": "0.0", "resource": 8195, "address": g.sub_dial},
            {"gauge": "Quarn_Zr80.gas_producer", "place": "0.0.0", "resource": 8192, "address": g.main}])
        self.assertEqual([(r["raw"], r["readings"]) for r in doc["raws"]], [
            ("15990", [75, 97.59521484375]), ("-inf", [0, 0]), ("0", [0, 0]), ("nan", [0, 0]),
            ("0x7ff0000000000001", [0, 0])])
        self.assertEqual(doc["raws"][1]["raw_value"], "-inf")
        self.assertEqual(doc["raws"][4]["raw_bits"], "0x7ff0000000000001")


if __name__ == "__main__":
    unittest.main()
