"""gaugehost check on the built module and on faulty copies of it: each
fixture changes a few bytes and must give its finding, with the right
severity and exit status, in text and in JSON. A reading that changes is
graded by how far its needle would turn."""
import json
import os
import struct
import sys
import tempfile
import unittest

from patched_module import GaugeRecords, PatchedModule
import limits

GAUGEHOST = sys.argv.pop(1)
RUNTIME_MODULE = sys.argv.pop(1)  # built with the C runtime and libgcc's DLL
GAUGE_FILE = os.environ["GAUGE_FILE"]

# Routines written over the main needle's value routine (or another routine)
# in place, as machine code.
X87_SQUARE = bytes.fromhex("8b442404" "dd400c" "d8c8" "c20400")       # value squared on the x87
QUIET_NAN = bytes.fromhex("680000f87f" "6a00" "dd0424" "83c408" "c20400")  # returns a NaN
OWN_ADDRESS = bytes.fromhex("e800000000" "58" "50" "db0424" "58" "c20400")  # returns where it runs
OWN_BASE = bytes.fromhex("e800000000" "58" "c1e818" "50" "db0424" "58" "c20400")  # where it runs >> 24
# raw / 16384 * 100 in SSE2 under whatever MXCSR the host left, held to 0..106
# (maxsd gives its source operand, 0, for a NaN).
SSE_PERCENT = bytes.fromhex(
    "8b442404"          # mov    4(%esp), %eax
    "f20f10400c"        # movsd  12(%eax), %xmm0
    "680000d040" "6a00"  # push   16384.0
    "f20f5e0424"        # divsd  (%esp), %xmm0
    "c744240400005940"  # movl   100.0's high word, 4(%esp)
    "f20f590424"        # mulsd  (%esp), %xmm0
    "660fefc9"          # pxor   %xmm1, %xmm1
    "f20f5fc1"          # maxsd  %xmm1, %xmm0
    "c744240400805a40"  # movl   106.0's high word, 4(%esp)
    "f20f5d0424"        # minsd  (%esp), %xmm0
    "f20f110424" "dd0424" "83c408" "c20400")  # return it on the x87 stack
# The raw value truncated to an integer, plus -0: the sum is -0 for a zero
# under MXCSR round down, +0 under every other rounding.
ZERO_SIGN = bytes.fromhex(
    "8b442404"          # mov       4(%esp), %eax
    "f20f2c400c"        # cvttsd2si 12(%eax), %eax
    "f20f2ac0"          # cvtsi2sd  %eax, %xmm0
    "6800000080" "6a00"  # push      -0.0
    "f20f580424"        # addsd     (%esp), %xmm0
    "f20f110424" "dd0424" "83c408" "c20400")
# The sub-dial's tenths on the x87, whatever its precision: raw / 16384 *
# 1000 truncated, remainder by 100, negatives 0. At the x87's default
# precision 491.52 gives 29; rounded to 24 bits on the way, 30.
X87_TENTHS = bytes.fromhex(
    "8b442404"          # mov     4(%esp), %eax
    "dd400c"            # fldl    12(%eax)
    "6800400000"        # push    $16384
    "da3424"            # fidivl  (%esp)
    "c70424e8030000"    # movl    $1000, (%esp)
    "da0c24"            # fimull  (%esp)
    "db0c24"            # fisttpl (%esp)
    "8b0424" "99" "b964000000" "f7f9"  # edx = the integer % 100
    "85d2" "7902" "31d2"  # below 0: 0
    "891424" "db0424" "83c404" "c20400")
# Returns the raw value, and from its second call on writes a word of its
# caller's frame, above its one argument word: the source record's word at
# byte 20, which nothing else uses, counts the calls.
def writes_caller_frame_from_second_call(offset):
    return bytes.fromhex(
        "8b442404"        # mov  eax, [esp+4]
        "ff4014"          # inc  dword [eax+20]
        "83781401"        # cmp  dword [eax+20], 1
        "7608"            # jbe  over the write
        "c74424" + f"{offset:02x}" + "00000000"  # mov  dword [esp+offset], 0
        "dd400c"          # fld  qword [eax+12]
        "c20400")


# Returns the 80-bit value of these bytes (significand, sign and exponent),
# pushed and loaded with fld tbyte as they stand.
def returns_extended(significand, sign_exponent):
    return bytes.fromhex("68" + sign_exponent.to_bytes(4, "little").hex() +
                         "68" + (significand >> 32).to_bytes(4, "little").hex() +
                         "68" + (significand & 0xFFFFFFFF).to_bytes(4, "little").hex() +
                         "db2c24"       # fld  tbyte [esp]
                         "83c40c"       # add  esp, 12
                         "c20400")


UNNORMAL = returns_extended(0xC330C00000000000 >> 1, 0x4006)  # 97.59521484375 with its integer bit shifted out
PSEUDO_INFINITY = returns_extended(0, 0x7FFF)
PSEUDO_DENORMAL = returns_extended(1 << 63, 0)
CLOBBERS_EBX = bytes.fromhex("31db" "c3")
# Routines that read what they never set: a dword below the stack pointer,
# and ECX as the caller left it, each as an integer on the x87.
STACK_SLOT = bytes.fromhex("db4424c0" "c20400")           # fild dword [esp-0x40]
SLOW_ZERO = bytes.fromhex("b950c30000" "49" "75fd" "d9ee" "c20400")  # 50000 turns of dec/jnz, then 0
ECX_AS_IS = bytes.fromhex("51" "db0424" "59" "c20400")    # push ecx; fild dword [esp]; pop ecx
XMM1_AS_IS = bytes.fromhex("660f7ec8" "50" "db0424" "58" "c20400")  # movd eax, xmm1; push eax; fild dword [esp]
ENTRY_FAILS = bytes.fromhex("31c0" "c20c00")                            # answers 0 to attach

NAN_RESULT = bytes.fromhex("680000f87f" "6a00" "dd0424" "83c408" "c20400")  # returns a quiet NaN


def jump(condition, at, end, target):
    """A conditional near jump (0f 8x rel32) ending at `end`, from code at `at`."""
    return bytes((0x0F, condition)) + struct.pack("<i", target - (at + end))


# Prefixes put before the main needle's routine: each jumps to the routine
# itself, or falls through to NAN_RESULT.
def nan_for_1000_to_2000(at, original, data):
    return bytes.fromhex("8b442404"      # mov       eax, [esp+4]
                         "f20f2c400c"    # cvttsd2si eax, [eax+12]
                         "2de8030000"    # sub       eax, 1000
                         "3de8030000"    # cmp       eax, 1000
                         ) + jump(0x87, at, 25, original)  # ja: outside 1000..2000


def nan_from_call_401(at, original, data):
    counter = data + 0xF00 - (at + 5)  # past .data's own bytes, in its page; addressed from the pop
    return (bytes.fromhex("e800000000" "59")                    # call next; pop ecx
            + bytes.fromhex("ff81") + struct.pack("<i", counter)  # inc dword [ecx+counter]
            + bytes.fromhex("81b9") + struct.pack("<i", counter) + struct.pack("<I", 400)  # cmp ..., 400
            + jump(0x86, at, 28, original))                       # jbe: the first 400 calls


def nan_at_high_base(at, original, data):
    return (bytes.fromhex("e800000000" "58" "3d00000040")  # call next; pop eax; cmp eax, 0x40000000
            + jump(0x82, at, 17, original))                # jb: loaded below 0x40000000


def before_main(prefix):
    """The main needle's record names a prefix written after .text's code
    (in the section's file padding, its virtual size grown to hold it)."""
    def patch(m, g):
        text, data = m.rec.pe.sections[0], m.rec.pe.sections[1]
        at = m.rec.base + text.VirtualAddress + text.Misc_VirtualSize
        code = prefix(at, m.rec.u32(g.main + 88), m.rec.base + data.VirtualAddress) + NAN_RESULT
        assert text.Misc_VirtualSize + len(code) <= text.SizeOfRawData, len(code)
        offset = text.PointerToRawData + text.Misc_VirtualSize
        m.data[offset:offset + len(code)] = code
        m.header_u32(text.get_file_offset() + 8, text.Misc_VirtualSize + len(code))
        m.u32(g.main + 88, at)
    return patch


DATA_DIRECTORIES = 96  # offset in the PE32 optional header
BASE_RELOCATION = 5


def run(*args, stdin=None):
    return limits.run([GAUGEHOST, *args], capture_output=True, text=True, input=stdin)


def strip_relocations(m, g):
    at = m.rec.pe.OPTIONAL_HEADER.get_file_offset() + DATA_DIRECTORIES + 8 * BASE_RELOCATION
    m.header_u32(at, 0).header_u32(at + 4, 0)


def face_black_at_169(m, g):
    """The face's transparent pixels moved from entry 0 to entry 169, which
    is black too, as an image library's quantiser might leave them."""
    face = m.bitmap(4096)
    assert face.colour(169) == (0, 0, 0)
    for p in face.points():
        if face[p] == 0:
            face[p] = 169


def neighbours(b, p):
    x, y = p
    return [q for q in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)) if 0 <= q[0] < b.width and 0 <= q[1] < b.height]


def needle_halo(m, g):
    """Every drawn pixel of the main needle that touches a transparent one
    becomes grey 3 (its palette is a grey ramp): a fringe that looks black."""
    needle = m.bitmap(8192)
    clear = {p for p in needle.points() if needle.colour(needle[p]) == (0, 0, 0)}
    for p in needle.points():
        if p not in clear and any(q in clear for q in neighbours(needle, p)):
            needle[p] = 3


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
    # The 30-to-60 step laid out counter-clockwise, down the left side.
    ("scale_both_ways", lambda m, g: m.u32(g.scale_entry(g.main, 2) + 4, 200), {"records.scale-direction": "warning"},
     0),
    ("pivot_outside", lambda m, g: m.u32(g.main + 24, 119), {"records.pivot": "error"}, 1),
    ("face_size", lambda m, g: m.u32(g.header + 44, 284), {"records.face-size": "error"}, 1),
    ("bitmap_missing", lambda m, g: m.u32(g.main + 4, 8193), {"records.bitmap-missing": "error"}, 1),
    ("element_twice", lambda m, g: m.u32(g.main + 40, m.rec.u32(g.root + 40)),
     {"records.element-reused": "error", "file.relocation-missing": "error"}, 1),
    ("child_list_outside", lambda m, g: m.u32(g.root + 40, 0x70000000), {"records.pointer": "error"}, 1),
    ("unknown_kind", lambda m, g: m.u32(g.main, 7), {"records.element-kind": "error"}, 1),
    ("black_169", face_black_at_169, {"records.bitmap-black": "warning"}, 0),
    ("halo", needle_halo, {"records.bitmap-halo": "note"}, 0),
    # Readings that change, graded by the needle: the sub-dial turns 3.6
    # degrees a tenth; a last bit of the main reading is 1e-15 degrees; the
    # square of a raw value is past the main scale's end at every precision.
    ("x87_24_bit", lambda m, g: m.code(m.rec.u32(g.sub_dial + 88), X87_TENTHS), {"behaviour.fp-state": "error"}, 1),
    ("sse_last_bit", lambda m, g: m.code(m.rec.u32(g.main + 88), SSE_PERCENT), {"behaviour.fp-state": "warning"}, 0),
    ("zero_sign", lambda m, g: m.code(m.rec.u32(g.main + 88), ZERO_SIGN), {"behaviour.fp-state": "note"}, 0),
    ("x87_square_held", lambda m, g: m.put(m.rec.u32(g.main + 88), X87_SQUARE),
     {"behaviour.fp-state": "warning", "behaviour.reading-not-finite": "error"}, 1),
    ("not_finite", lambda m, g: m.put(m.rec.u32(g.main + 88), QUIET_NAN), {"behaviour.reading-not-finite": "error"}, 1),
    ("base_dependent", lambda m, g: m.put(m.rec.u32(g.main + 88), OWN_BASE), {"behaviour.base-dependent": "error"}, 1),
    ("base_dependent_held", lambda m, g: m.put(m.rec.u32(g.main + 88), OWN_ADDRESS),
     {"behaviour.base-dependent": "warning"}, 0),
    ("callee_saved", lambda m, g: m.put(m.rec.u32(g.header + 12), CLOBBERS_EBX),
     {("behaviour.call", "abi.callee-saved"): "error"}, 1),
    # Faults only a wider probe shows: a span of the range no special value
    # falls in; a base above 0x40000000. From the 401st call on (past the
    # special values' frames), the reading is NaN: an error the simulator
    # would show after a few seconds, and the special values read again at
    # the end differ from the first time, a history.
    ("nan_for_1000_to_2000", before_main(nan_for_1000_to_2000), {"behaviour.reading-not-finite": "error"}, 1),
    ("nan_from_call_401", before_main(nan_from_call_401),
     {"behaviour.reading-not-finite": "error", "behaviour.history": "warning"}, 1),
    ("nan_at_high_base", before_main(nan_at_high_base),
     {"behaviour.reading-not-finite": "error", "behaviour.base-dependent": "error"}, 1),
    # Readings of state the routine never set, which the second load fills from the seed.
    ("uninitialized_stack", lambda m, g: m.code(m.rec.u32(g.main + 88), STACK_SLOT),
     {"behaviour.uninitialized-state": "error"}, 1),
    ("xmm1_as_it_arrives", lambda m, g: m.code(m.rec.u32(g.main + 88), XMM1_AS_IS),
     {"behaviour.uninitialized-state": "error"}, 1),
    ("ecx_as_it_arrives", lambda m, g: m.code(m.rec.u32(g.main + 88), ECX_AS_IS),
     {"behaviour.uninitialized-state": "error"}, 1),
    # About 100k instructions a call: the check stops at its budget, in seconds, and says so.
    ("slow_routine", lambda m, g: m.code(m.rec.u32(g.main + 88), SLOW_ZERO), {"behaviour.not-checked": "warning"}, 0),
    ("caller_frame_8", lambda m, g: m.code(m.rec.u32(g.main + 88), writes_caller_frame_from_second_call(8)),
     {("behaviour.call", "abi.caller-frame"): "error"}, 1),
    ("caller_frame_64", lambda m, g: m.code(m.rec.u32(g.main + 88), writes_caller_frame_from_second_call(64)),
     {("behaviour.call", "abi.caller-frame"): "error"}, 1),
    ("unnormal", lambda m, g: m.code(m.rec.u32(g.main + 88), UNNORMAL), {"behaviour.reading-invalid": "error"}, 1),
    ("pseudo_infinity", lambda m, g: m.code(m.rec.u32(g.main + 88), PSEUDO_INFINITY),
     {"behaviour.reading-invalid": "error"}, 1),
    ("pseudo_denormal", lambda m, g: m.code(m.rec.u32(g.main + 88), PSEUDO_DENORMAL),
     {"behaviour.reading-denormal": "warning"}, 0),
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
        self.assertEqual(report["notes"], sum(f["severity"] == "note" for f in report["findings"]))
        for f in report["findings"]:
            self.assertLessEqual({"severity", "id", "place", "message", "instruction"}, set(f))
            self.assertLessEqual(set(f), {"severity", "id", "place", "message", "instruction", "degrees", "fix",
                                          "fingerprint", "accepted"})
            if f["instruction"] is not None:
                self.assertEqual(set(f["instruction"]), {"address", "text"})
                self.assertIn(f"at 0x{f['instruction']['address']:08x} '{f['instruction']['text']}': ", f["message"])
            self.assertIn(f["severity"], ("error", "warning", "note"))
            self.assertRegex(f["id"], r"^[a-z]+\.[a-z0-9-]+$")
            self.assertTrue(f["place"]["text"])
        return out, report

    def test_the_built_module_passes(self):
        out, report = self.check_json(GAUGE_FILE)
        self.assertEqual(report["findings"], [])
        self.assertEqual(out.returncode, 0)
        self.assertEqual(len(set(report["bases"])), 4)
        self.assertGreaterEqual(max(report["bases"]), 0x40000000)
        # Two passes at each base over every whole value of the range found
        # (0 to 17367, where the main needle reaches its end) and more.
        self.assertEqual(report["seed"], 1)
        self.assertEqual(len(report["calls_per_needle"]), 2)
        self.assertTrue(all(n > 4 * 2 * 17368 for n in report["calls_per_needle"]), report["calls_per_needle"])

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
        # The host refuses libgcc's DLL at process attach, naming it; KERNEL32's
        # functions it imports are all the host's Windows process provides.
        self.assertEqual(imports, {("error", "file.runtime-dll", "libgcc_s_dw2-1.dll"),
                                   ("error", "file.entry", "libgcc_s_dw2-1.dll"),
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

    def test_a_write_into_the_callers_frame_stops_the_call_that_makes_it(self):
        routine = PatchedModule(GAUGE_FILE).rec.u32(GaugeRecords(PatchedModule(GAUGE_FILE).rec).main + 88)
        for name, offset, operand in (("caller_frame_8", 8, "8"), ("caller_frame_64", 64, "0x40")):
            with self.subTest(name):
                _, report = self.check_json(self.paths[name])
                [f] = [f for f in report["findings"] if f["id"] == "abi.caller-frame"]
                self.assertEqual(f["instruction"], {"address": routine + 13, "text": f"mov dword ptr [esp + {operand}], 0"})
                self.assertIn(f"([esp+{offset}] at entry) into its caller's frame, above its 1 argument word", f["message"])
                # read refuses the second call, the first that writes there, as it refuses any guard's.
                out = run("read", self.paths[name], "--raw", "1", "--raw", "15990")
                self.assertEqual(out.returncode, 1)
                self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
                self.assertIn(f"value routine of needle 8192 at 0x{routine:08x}: raw 15990: ", out.stderr)
                self.assertIn(f"[esp+{offset}] at entry", out.stderr)
                self.assertEqual(out.stdout.count("raw 1: "), 2)

    def test_read_calls_in_the_state_fpu_names(self):
        # The tenths on the x87 at 491.52: 29 at 64-bit precision alone.
        for fpu, tenths in (("windows", 30), ("extended", 29), ("single", 30), ("0x37f", 29), ("0x027f,0x1f80", 30),
                            (None, 30)):
            with self.subTest(fpu):
                out = run("read", self.paths["x87_24_bit"], "--raw", "491.52", "--json", *(("--fpu", fpu) if fpu else ()))
                report = json.loads(out.stdout)
                self.assertEqual(report["raws"][0]["readings"][0], tenths)  # the sub-dial's needle comes first
                self.assertEqual(report["fpu"]["name"], fpu if fpu and fpu[0] != "0" else report["fpu"]["name"])
        self.assertEqual(json.loads(run("read", GAUGE_FILE, "--raw", "0", "--json", "--fpu", "0x37f").stdout)["fpu"],
                         {"name": "0x037f,0x1f80", "x87_control_word": 0x37F, "mxcsr": 0x1F80})
        for fpu in ("fast", "0x10000", "0x37f,0x10000", "0x37f,", "", "1,2,3"):
            with self.subTest(fpu=fpu):
                out = run("read", GAUGE_FILE, "--raw", "0", "--fpu", fpu)
                self.assertEqual((out.returncode, out.stdout), (2, ""))
                self.assertRegex(out.stderr, r"^gaugehost read: --fpu.* wants .*, not \"")

    def test_read_shows_an_invalid_80_bit_result_as_the_x87s_own_nan(self):
        # fldz; fldz; fdivp: 0/0, the x87's invalid operation, for comparison.
        zero_by_zero = os.path.join(self.tmp.name, "zero_by_zero.gau")
        m = PatchedModule(GAUGE_FILE)
        m.code(m.rec.u32(GaugeRecords(m.rec).main + 88), bytes.fromhex("d9ee" "d9ee" "def9" "c20400")).write(
            self.tmp.name, "zero_by_zero.gau")
        expected = run("read", zero_by_zero, "--raw", "15990").stdout.splitlines()[1]
        self.assertTrue(expected.endswith(": -nan"), expected)
        for name in ("unnormal", "pseudo_infinity"):
            with self.subTest(name):
                out = run("read", self.paths[name], "--raw", "15990")
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.splitlines()[1], expected)
                readings = json.loads(run("read", self.paths[name], "--raw", "15990", "--json").stdout)
                self.assertEqual(readings["raws"][0]["readings"][1], "nan")
        out = run("read", self.paths["pseudo_denormal"], "--raw", "15990")
        self.assertTrue(out.stdout.splitlines()[1].endswith(": 0"), out.stdout)

    def test_text_report_lists_findings_and_counts(self):
        out = run("check", self.paths["wx_no_nx"])
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[0], "check " + self.paths["wx_no_nx"])
        self.assertRegex(out.stdout, r"(?m)^warning file\.wx-section +at 0x10001000, section \.text: section \.text is both writable and executable$")
        self.assertRegex(lines[-1], r"^0 errors, 2 warnings, 0 notes \(behaviour checked at 0x10000000(, 0x[0-9a-f]{8}){3}; "
                         r"seed 1; \d+, \d+ calls per needle\)$")
        out = run("check", self.paths["zero_sign"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"(?m)^note    behaviour\.fp-state +value routine of needle 8192 at 0x[0-9a-f]{8}: "
                         r"for the raw value 0 the reading is -0 under MXCSR round down but 0 under x87 default, .*"
                         r"; fix: set and restore MXCSR inside the routine$")
        # Its needles never travel one way across a range: the note says the
        # whole values were not probed, and how to give the range.
        self.assertRegex(out.stdout, r"(?m)^note    behaviour\.not-checked +module: no range was found for variable 135 .*"
                         r"; fix: give its range: --range 135=LOW:HIGH$")
        self.assertRegex(out.stdout.splitlines()[-1], r"^0 errors, 0 warnings, 2 notes \(")

    def test_a_changed_reading_gives_how_far_the_needle_turns_and_the_fix(self):
        # (fixture, needle, degrees (at least, at most), words of the fix)
        cases = [("x87_24_bit", 8195, (3.6 - 1e-9, 3.6 + 1e-9), "set and restore the x87 control word"),
                 ("sse_last_bit", 8192, (1e-16, 1e-14), "round the reading explicitly, or set and restore MXCSR"),
                 ("zero_sign", 8192, (0, 0), "set and restore MXCSR"),
                 ("x87_square_held", 8192, (0, 0), "round the reading explicitly"),
                 ("base_dependent", 8192, (0.1, 360), "never from an address")]
        for name, needle, (low, high), fix in cases:
            with self.subTest(name):
                _, report = self.check_json(self.paths[name])
                [f] = [f for f in report["findings"] if f["id"].startswith("behaviour.")
                       and f["id"] not in ("behaviour.reading-not-finite", "behaviour.not-checked")]
                self.assertRegex(f["place"]["routine"], rf"needle {needle}\b")
                self.assertTrue(low <= f["degrees"] <= high, f)
                self.assertIn(fix, f["fix"])

    def test_wider_probes_name_the_raw_value_and_base(self):
        # (fixture, id, words of the message, words of the place)
        cases = [("nan_for_1000_to_2000", "behaviour.reading-not-finite", "under x87 default the reading is nan", ""),
                 ("nan_from_call_401", "behaviour.reading-not-finite", "for the raw value 281 under", ""),
                 ("nan_from_call_401", "behaviour.history", "smooths", ""),
                 ("nan_at_high_base", "behaviour.reading-not-finite", "the reading is nan", "(loaded at 0x60000000)"),
                 ("ecx_as_it_arrives", "behaviour.uninitialized-state", "-320017172 with the host's fixed ones", ""),
                 ("uninitialized_stack", "behaviour.uninitialized-state", "seed 1,", "")]
        for name, id, words, place in cases:
            with self.subTest(name=name, id=id):
                _, report = self.check_json(self.paths[name])
                [f] = [f for f in report["findings"] if f["id"] == id]
                self.assertIn(words, f["message"])
                self.assertIn(place, f["place"]["text"])
                self.assertRegex(f["place"]["routine"], r"^value routine of needle 8192\b")

    def test_seed_and_range_options(self):
        # Another seed draws other random values and another call state: the
        # same faults, and the seed named in both reports.
        out = run("check", self.paths["ecx_as_it_arrives"], "--seed", "77")
        self.assertEqual(out.returncode, 1)
        self.assertIn("; seed 77; ", out.stdout.splitlines()[-1])
        self.assertRegex(out.stdout, r"(?m)^error   behaviour\.uninitialized-state .*drawn from seed 77, ")
        report = json.loads(run("check", GAUGE_FILE, "--seed", "77", "--json").stdout)
        self.assertEqual((report["seed"], report["errors"]), (77, 0))
        # A given range replaces the one found: 0 to 100 is 101 whole values a pass.
        wide = json.loads(run("check", GAUGE_FILE, "--json").stdout)["calls_per_needle"]
        narrow = json.loads(run("check", GAUGE_FILE, "--range", "135=0:100", "--json").stdout)["calls_per_needle"]
        self.assertEqual([w - n for w, n in zip(wide, narrow)], [8 * (17368 - 101)] * 2)
        # The NaN at 1024 hides the range from the search (the random values
        # find the fault then); given the range, the first whole value does.
        report = json.loads(run("check", self.paths["nan_for_1000_to_2000"], "--range", "135=0:18022.4", "--json").stdout)
        [f] = [f for f in report["findings"] if f["id"] == "behaviour.reading-not-finite"]
        self.assertIn("for the raw value 1000 under x87 default the reading is nan", f["message"])
        for args, phrase in ((["--range", "7=0:1"], "no needle reads variable 7"), (["--seed", "x"], "--seed")):
            out = run("check", GAUGE_FILE, *args)
            self.assertEqual((out.returncode, out.stdout), (2, ""), args)
            self.assertIn(phrase, out.stderr)

    def test_picture_findings_name_the_entries_and_count_the_pixels(self):
        # Counted here from the fixtures' own bytes.
        face = PatchedModule(self.paths["black_169"]).bitmap(4096)
        black = sum(face[p] == 169 for p in face.points())
        needle = PatchedModule(self.paths["halo"]).bitmap(8192)
        fringe = sum(needle[p] == 3 for p in needle.points())
        self.assertGreater(black, 1000)
        self.assertGreater(fringe, 20)
        for name, expected in (("black_169", f"bitmap 4096: {black} pixels in palette entry 169,"),
                               ("halo", f"bitmap 8192: {fringe} pixels beside transparent ones")):
            with self.subTest(name):
                _, report = self.check_json(self.paths[name])
                [f] = report["findings"]
                self.assertTrue(f["message"].startswith(expected), f["message"])
                self.assertTrue(f["fix"])

    def test_summary_names_only_the_bases_checked(self):
        # Without relocations the module loads at its preferred base alone.
        out = run("check", self.paths["no_relocations"])
        self.assertRegex(out.stdout.splitlines()[-1], r"errors?, \d+ warnings?, \d+ notes? \(behaviour checked at 0x10000000; ")
        _, report = self.check_json(self.paths["no_relocations"])
        self.assertEqual(report["bases"], [0x10000000])

    def test_a_file_that_is_no_module_exits_1_and_misuse_exits_2(self):
        with open(os.path.join(self.tmp.name, "notes.gau"), "w") as f:
            f.write("not a module\n")
        for args, status, phrase in (
                (["check", f.name], 1, "not an MZ file"), (["check", self.tmp.name], 1, "is a directory"),
                (["check", "/nonexistent.gau"], 1, "No such file"), (["check"], 2, "FILE is required"),
                (["check", GAUGE_FILE, "--base", "0x20000000"], 2, "--base is not for check")):
            out = run(*args)
            self.assertEqual(out.returncode, status, args)
            self.assertEqual(out.stdout, "", args)
            self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
            self.assertIn(phrase, out.stderr)


if __name__ == "__main__":
    unittest.main()
