"""gaugehost on the command line: its output for the built module, checked
against the module's records as pefile reads them; its conventions (GNU
options, exit statuses, one-line errors); and module text shown escaped."""
import os
import re
import resource
import struct
import subprocess
import sys
import tempfile
import unittest

from patched_module import GaugeRecords, PatchedModule
from pefile_image import ModuleImage
import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
GAUGE_FILE = os.environ["GAUGE_FILE"]


def run(*args, cwd=None):
    return limits.run([GAUGEHOST, *args], capture_output=True, cwd=cwd)


def text(*args, **kw):
    out = run(*args, **kw)
    return out.returncode, out.stdout.decode(), out.stderr.decode()


class TraceTest(unittest.TestCase):
    def test_trace_lists_each_service_call_with_named_records(self):
        g = GaugeRecords(ModuleImage(GAUGE_FILE))
        status, out, err = text("trace", GAUGE_FILE, "--install-value", "0xFFFFFFFF", "--generate-value=7",
                                "--image-field", "0xFFFFFFFE")
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        services = [l.strip() for l in lines if l.startswith("  ")]
        self.assertEqual([re.split(r"  ", s)[0] for s in services], [
            "query element tree",
            "install element tree", "install mouse regions", "register mouse regions",
            "prepare host variable", "prepare host variable", "initialize element tree",
            "update element tree", "generate element tree", "draw element tree",
            "unregister mouse regions", "kill element tree"])
        r, h = f"0x{g.root:08x}", f"0x{g.header:08x}"
        self.assertEqual(services[1], f"install element tree  {r} (static image 4096) 0xffffffff")
        self.assertRegex(services[2], rf"^install mouse regions  0x[0-9a-f]{{8}} \(mouse regions\) {h} \(GaugeHeader\) 0x00000002$")
        self.assertRegex(services[4], r"\(HostVariable 154\)$")
        self.assertRegex(services[5], r"\(HostVariable 136\)$")
        self.assertEqual(services[8], f"generate element tree  {r} (static image 4096) 0x00000007")
        self.assertEqual(lines[0], f"load {GAUGE_FILE} at 0x{g.rec.base:08x}")
        self.assertEqual(lines[-1], "the module wrote 0 bytes of its own image")

    def test_trace_shows_the_hosts_order_with_one_frame(self):
        g = GaugeRecords(ModuleImage(GAUGE_FILE))
        status, out, err = text("trace", GAUGE_FILE, "--raw", "15990")
        self.assertEqual(status, 0, err)
        name = "Quarn_Zr80.gas_producer"
        steps = [l for l in out.splitlines()[1:-1] if not l.startswith("  ")]
        self.assertEqual(steps, [
            "DLL entry (process attach)", "ModuleInit",
            f"{name} query", f"{name} install 0x00000000", f"{name} initialize",
            f"{name} update", f"{name} generate 0x00000000",
            f"{name} value routine of needle 8195 (tree 0.0, record 0x{g.sub_dial:08x}), raw 15990: 75",
            f"{name} value routine of needle 8192 (tree 0.0.0, record 0x{g.main:08x}), raw 15990: 97.59521484375",
            f"{name} draw", f"{name} kill", "ModuleDeinit", "DLL entry (process detach)"])

    def test_base_option_moves_every_record(self):
        status, out, err = text("trace", GAUGE_FILE, "--base", "0x30000000")
        self.assertEqual(status, 0, err)
        self.assertIn("load %s at 0x30000000" % GAUGE_FILE, out)
        self.assertRegex(out, r"query element tree  0x3000[0-9a-f]{4} \(static image 4096\)")


class InspectTest(unittest.TestCase):
    def test_every_word_labelled_and_checked_against_pefile(self):
        rec = ModuleImage(GAUGE_FILE)
        g = GaugeRecords(rec)
        status, out, err = text("inspect", GAUGE_FILE)
        self.assertEqual(status, 0, err)
        self.assertIn(f"@1 ImportTable  0x{rec.exports['ImportTable']:08x}", out)
        self.assertIn(f"@2 Linkage      0x{rec.exports['Linkage']:08x}", out)
        self.assertIn(f"gauge \"Quarn_Zr80.gas_producer\", GaugeHeader at 0x{g.header:08x}:", out)
        self.assertRegex(out, rf"(?m)^  \+0 version +{rec.u32(g.header)}$")
        self.assertRegex(out, rf"(?m)^  \+44 size +{rec.u32(g.header + 44)}$")
        self.assertRegex(out, r"(?m)^  \+4   services \(file\) 0x00000000$")
        self.assertRegex(out, r"(?m)^DLL characteristics +0x00000140 DYNAMIC_BASE \| NX_COMPAT$")
        self.assertRegex(out, r"(?m)^ +\+48 flags +0x00004003 bit 0 \| bit 1 \| bit 14$")
        self.assertRegex(out, r"(?m)^  \.text +at 0x[0-9a-f]{8}, 0x[0-9a-f]{8} bytes: code (\| initialized data )?\| execute \| read$")
        names = {2: "bitmap", 16: "version"}
        for entry in rec.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in entry.directory.entries:
                for lang in name.directory.entries:
                    self.assertRegex(out, rf"(?m)^  {names[entry.id]} {name.id}, language 0x{lang.id:08x}: "
                                          rf"{lang.data.struct.Size} bytes")
        self.assertIn("bitmap 4096, language 0x00000409: 81720 bytes, 283 x 284, 8 bits per pixel", out)
        self.assertIn("kind 1, word at 20 -1, help 0x0000a609", out)

    def test_records_are_shown_even_when_the_entry_routine_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            m = PatchedModule(GAUGE_FILE)
            g = GaugeRecords(m.rec)
            path = m.put(g.entry, bytes.fromhex("31c0c20c00")).write(tmp, "entry_fails.gau")
            status, out, err = text("inspect", path)
        self.assertEqual(status, 1)
        self.assertIn("element 0.0.0: needle", out)
        self.assertIn("bitmap 8195", out)
        self.assertNotIn("mouse regions", out)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("DLL entry answered 0x00000000 to process attach", err)


    def test_malformed_records_are_listed_then_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            m = PatchedModule(GAUGE_FILE)
            g = GaugeRecords(m.rec)
            # The main needle's child list names the list that holds the sub-dial needle: a cycle.
            path = m.u32(g.main + 40, m.rec.u32(g.root + 40)).write(tmp, "cycle.gau")
            status, out, err = text("inspect", path)
        self.assertEqual(status, 1)
        self.assertEqual(out.count("element 0"), 3)  # each element shown once
        self.assertRegex(out, r"(?m)^problem: records\.element-reused: element list at 0x[0-9a-f]{8} is reached a second time")
        self.assertRegex(err, r"^gaugehost inspect: records\.element-reused: element list at 0x[0-9a-f]{8} is reached "
                              r"a second time \(at 0\.0\.0\) \(1 problem\(s\) in all, listed above\)\n$")


class ReadTest(unittest.TestCase):
    def test_each_needle_named_by_place_resource_and_record(self):
        g = GaugeRecords(ModuleImage(GAUGE_FILE))
        for raw, sub_dial, main in (("15990", "75", "97.59521484375"), ("0x40cf3b0000000000", "75", "97.59521484375"),
                                    ("nan", "0", "0"), ("inf", "0", "106"), ("-inf", "0", "0")):
            status, out, err = text("read", GAUGE_FILE, "--raw", raw)
            self.assertEqual(status, 0, err)
            self.assertEqual(out.splitlines(), [
                f"Quarn_Zr80.gas_producer needle 8195 (tree 0.0, record 0x{g.sub_dial:08x}): {sub_dial}",
                f"Quarn_Zr80.gas_producer needle 8192 (tree 0.0.0, record 0x{g.main:08x}): {main}"], raw)

    def test_several_raw_values_are_prefixed(self):
        status, out, _ = text("read", GAUGE_FILE, "--raw", "0", "--raw=-100")
        self.assertEqual(status, 0)
        self.assertEqual([l.split(":")[0] for l in out.splitlines()], ["raw 0", "raw 0", "raw -100", "raw -100"])

    def test_standard_input_is_read_value_by_value(self):
        """Values are named when there is more than one, wherever they come
        from; a bad line stops the command with a usage error after the
        readings of the values before the one ahead of it."""
        g = GaugeRecords(ModuleImage(GAUGE_FILE))
        long_line = "1" * 4097 + "\n"
        for stdin, status, names, phrase in (
                ("15990\n", 0, [], ""),
                ("\n 15990 \r\n\n", 0, [], ""),
                ("", 0, None, ""),
                ("1\n2\n", 0, ["raw 1", "raw 2"], ""),
                ("1\nzero\n", 2, None, 'not "zero"'),
                ("1\n2\nzero\n3\n", 2, ["raw 1"], 'not "zero"'),
                ("1\n" + long_line, 2, None, "longer than 4096 bytes"),
                (long_line, 2, None, "longer than 4096 bytes")):
            with self.subTest(stdin[:20]):
                out = limits.run([GAUGEHOST, "read", GAUGE_FILE, "--raw", "-"], input=stdin.encode(),
                                 capture_output=True)
                self.assertEqual(out.returncode, status, out.stderr)
                self.assertIn(phrase, out.stderr.decode())
                lines = out.stdout.decode().splitlines()
                if names is None:
                    self.assertEqual(lines, [])
                elif names:
                    self.assertEqual(sorted({l.split(":")[0] for l in lines}), names)
                    self.assertEqual(len(lines), 2 * len(names))
                else:
                    self.assertEqual([l.split(":")[0] for l in lines], [
                        f"Quarn_Zr80.gas_producer needle 8195 (tree 0.0, record 0x{g.sub_dial:08x})",
                        f"Quarn_Zr80.gas_producer needle 8192 (tree 0.0.0, record 0x{g.main:08x})"])

    def test_memory_does_not_grow_with_the_values_read(self):
        def max_resident_kb(count, *options):
            values = "".join(f"{i * 0.5}\n" for i in range(count)).encode()
            with tempfile.TemporaryFile() as stdin:
                stdin.write(values)
                stdin.seek(0)
                with subprocess.Popen([GAUGEHOST, "read", GAUGE_FILE, "--raw", "-", *options], stdin=stdin,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as child:
                    _, status, usage = os.wait4(child.pid, 0)
                    child.returncode = os.waitstatus_to_exitcode(status)
                    self.assertEqual(child.returncode, 0, child.stderr.read())
                return usage.ru_maxrss
        for options in ((), ("--json",)):
            with self.subTest(options):
                few, many = max_resident_kb(1000, *options), max_resident_kb(30000, *options)
                # Kept whole, 29000 more values took 21 MB more (47 MB with --json).
                self.assertLess(many - few, 4000, (few, many))


class ReadmeTableTest(unittest.TestCase):
    """The README's reading table says what `read` prints."""

    def rows(self):
        with open(os.path.join(os.environ["SOURCE_ROOT"], "README.md")) as f:
            table = f.read().split("## How it reads")[1].split("\n\n")[1]
        return [[c.strip() for c in line.strip("|").split("|")] for line in table.splitlines()[2:]]

    def readings(self, raw):
        _, out, _ = text("read", GAUGE_FILE, "--raw", raw)
        sub_dial, main = (l.rsplit(": ", 1)[1] for l in out.splitlines())
        return main, sub_dial

    def test_numeric_rows_and_the_exact_32_bit_bound(self):
        rows = self.rows()
        checked = 0
        for raw, *cells in rows:
            if not raw.isdigit():
                continue
            for printed, cell in zip(self.readings(raw), cells):
                token = cell.split()[0].rstrip(",")  # "97.595…", "106", "75"
                if token.endswith("…"):
                    self.assertTrue(printed.startswith(token.rstrip("…")), (raw, printed, cell))
                else:
                    self.assertEqual(printed, token, (raw, cell))
            checked += 1
        self.assertGreaterEqual(checked, 4)
        [bound] = [r for r in rows if "2^31" in r[0]]
        first = float(bound[0].split(" or more")[0].replace(" ", ""))
        self.assertEqual(self.readings(repr(first)), ("106", "0"))
        below = struct.unpack("<d", struct.pack("<Q", struct.unpack("<Q", struct.pack("<d", first))[0] - 1))[0]
        self.assertEqual(self.readings(repr(below)), ("106", "47"))


COMMANDS = ["inspect", "trace", "read", "check", "render", "sweep", "page", "help"]


class ConventionsTest(unittest.TestCase):
    def test_help_and_version(self):
        for args in (["--help"], ["help"], ["help", "read"], ["read", "--help"], ["check", "-h"], ["help", "help"]):
            status, out, _ = text(*args)
            self.assertEqual(status, 0, args)
            self.assertIn("Usage:", out)
        self.assertIn("--raw X", text("help", "read")[1])
        self.assertIn("Usage: gaugehost help [OPTIONS] [COMMAND]", text("help", "help")[1])
        # help alone lists the commands, as --help does; the hidden ones stay hidden.
        for args in (["help"], ["--help"]):
            listed = re.findall(r"(?m)^  ([a-z_]+) {2,}\S", text(*args)[1].split("Subcommands:")[1])
            self.assertEqual(listed, COMMANDS, args)

    def test_every_option_has_a_long_form(self):
        for command in COMMANDS:
            options = re.findall(r"(?m)^  (-\S+)", text("help", command)[1])
            self.assertTrue(options, command)
            for names in options:
                self.assertRegex(names, r"(^|,)--[a-z]", (command, names))
        status, out, _ = text("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^\d+\.\d+\.\d+( \(git [^)]+\))?\n$")

    def test_misuse_exits_2_and_failure_exits_1_each_with_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "pipe.gau")
            os.mkfifo(fifo)
            notes = os.path.join(tmp, "notes.gau")
            with open(notes, "w") as f:
                f.write("not a module\n")
            cases = [
                (["inspect"], 2, "FILE is required"),
                (["frobnicate", GAUGE_FILE], 2, 'no command "frobnicate"'),
                (["help", "frobnicate"], 2, "no command"),
                (["read", GAUGE_FILE], 2, "give --raw or --set"),
                (["read", GAUGE_FILE, "--raw", "zero"], 2, 'not "zero"'),
                (["read", GAUGE_FILE, "--raw", "1e999"], 2, "out of range"),
                (["read", GAUGE_FILE, "--raw", "0x1ffffffffffffffff"], 2, "out of range"),
                (["trace", GAUGE_FILE, "--base", "0x100000000"], 2, "out of range"),
                (["trace", GAUGE_FILE, "--base", "0x1234"], 2, "multiple of 0x10000"),
                (["trace", GAUGE_FILE, "--base", "0xFFFF0000"], 2, "would run past 4 GiB"),
                (["trace", GAUGE_FILE, "--base", "0x20000000", "--base", "0x30000000"], 2, "--base"),
                (["inspect", GAUGE_FILE, "--colour"], 2, "--colour"),
                (["--versoin"], 2, 'unknown option "--versoin" (see gaugehost help)'),
                (["-V"], 2, 'unknown option "-V"'),
                (["inspect", "--version"], 2, 'unknown option "--version" (see gaugehost help inspect)'),
                (["inspect", "-missing.gau"], 2, 'unknown option "-missing.gau" (see gaugehost help inspect)'),
                (["help", "read", "extra"], 2, 'unexpected argument "extra" (see gaugehost help help)'),
                (["render", GAUGE_FILE, "--raw", "1", "-o", "x.png", "--scale", "1.5"], 2,
                 '--scale: must be a whole number from 1 to 8, not "1.5"'),
                (["check", GAUGE_FILE, "--base", "0x400000"], 2, "--base is not for check"),
                (["inspect", "/nonexistent.gau"], 1, "No such file"),
                (["inspect", tmp], 1, "is a directory"),
                (["inspect", fifo], 1, "is a FIFO"),
                (["inspect", notes], 1, "not an MZ file"),
                (["check", notes], 1, "not an MZ file"),
                (["trace", notes], 1, "not an MZ file"),
            ]
            for args, status, phrase in cases:
                with self.subTest(args):
                    got, out, err = text(*args)
                    self.assertEqual(got, status, err)
                    self.assertEqual(out, "")
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith("gaugehost"), err)
                    self.assertIn(phrase, err)
                    # The help a misuse points to is there to read.
                    if status == 2:
                        hint = re.search(r"\(see (gaugehost [^)]*)\)$", err.strip())
                        self.assertIsNotNone(hint, err)
                        followed = run(*hint.group(1).split()[1:])
                        self.assertEqual((followed.returncode, followed.stderr), (0, b""), hint.group(1))
                        self.assertIn(b"Usage:", followed.stdout)

    def test_a_file_named_like_an_option_is_shown_the_way_past_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(GAUGE_FILE, "rb") as src, open(os.path.join(tmp, "-weird.gau"), "wb") as dst:
                dst.write(src.read())
            status, out, err = text("inspect", "-weird.gau", cwd=tmp)
            self.assertEqual((status, out), (2, ""))
            hint = re.search(r"write: (gaugehost inspect -- -weird\.gau) \(", err)
            self.assertIsNotNone(hint, err)
            status, out, err = text(*hint.group(1).split()[1:], cwd=tmp)
        self.assertEqual(status, 0, err)
        self.assertIn("Quarn_Zr80.gas_producer", out)

    def test_double_dash_ends_options(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(GAUGE_FILE, "rb") as src, open(os.path.join(tmp, "--odd.gau"), "wb") as dst:
                dst.write(src.read())
            status, out, err = text("read", "--raw", "16384", "--", "--odd.gau", cwd=tmp)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.count("): "), 2)


class ModuleOptionsTest(unittest.TestCase):
    """The bounds every command that runs module code shares: each refusal
    names its id and the option that raises it."""

    def test_every_command_that_runs_the_module_takes_them(self):
        for command in ("inspect", "trace", "read", "check", "render", "sweep", "page"):
            with self.subTest(command):
                help_text = text("help", command)[1]
                for option in ("--budget-call N", "--budget-total N", "--heap-limit SIZE", "--memory-limit SIZE"):
                    self.assertIn(option, help_text)

    def test_a_bound_passed_names_its_id_and_option(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "g.png")
            cases = [
                (["read", GAUGE_FILE, "--raw", "1", "--budget-call", "5"],
                 "budget.instructions: ", "ran past its budget of 5 instructions a call; raise it with --budget-call N"),
                (["read", GAUGE_FILE, "--raw", "1", "--budget-total", "50"], "budget.command-instructions: ",
                 "budget of 50 instructions for all calls of this command together; raise it with --budget-total N"),
                (["render", GAUGE_FILE, "--raw", "1", "-o", out, "--memory-limit", "1M"], "budget.memory: ",
                 "would pass its limit of 1048576 bytes (--memory-limit)"),
            ]
            for args, id_, phrase in cases:
                with self.subTest(args):
                    got, stdout, err = text(*args)
                    self.assertEqual(got, 1, err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith(f"gaugehost {args[0]}: {id_}"), err)
                    self.assertIn(phrase, err)
                    self.assertFalse(os.path.exists(out))
        # check reports it as an error finding whose fix names the option.
        got, stdout, err = text("check", GAUGE_FILE, "--budget-call", "5")
        self.assertEqual((got, err), (1, ""))
        self.assertIn("budget.instructions", stdout)
        self.assertIn("--budget-call N", stdout)

    def test_bounds_given_wrong_are_misuse(self):
        cases = [(["--budget-call", "0"], "--budget-call wants a number of instructions from 1"),
                 (["--budget-total", "1.5G"], '--budget-total wants a number of instructions from 1 (e.g. 8000000 or 8M), not "1.5G"'),
                 (["--budget-total", "99999999999999999999"], "--budget-total wants a number"),
                 (["--heap-limit", "9M"], '--heap-limit "9M" is past its most, 8388608 bytes'),
                 (["--memory-limit", "lots"], '--memory-limit wants a size in bytes from 1 (e.g. 512M), not "lots"')]
        for extra, phrase in cases:
            with self.subTest(extra):
                got, out, err = text("read", GAUGE_FILE, "--raw", "1", *extra)
                self.assertEqual((got, out), (2, ""), err)
                self.assertIn(phrase, err)

    def test_suffixes_and_a_budget_that_suffices(self):
        got, out, err = text("read", GAUGE_FILE, "--raw", "15990", "--budget-call", "2k", "--budget-total", "1M",
                             "--heap-limit", "64K", "--memory-limit", "256M")
        self.assertEqual((got, err), (0, ""))
        self.assertIn("97.59", out)


class RangesTest(unittest.TestCase):
    """A range is stepped through or refused in one line, never drawn as
    NaN nor stepped in values that do not differ."""

    def run_bounded(self, *args):
        # The emulator reserves 1 GiB of address space up front.
        return limits.run([GAUGEHOST, *args], cpu=30, memory=3 << 30, capture_output=True, text=True)

    def test_ranges_that_cannot_be_stepped_are_refused_by_every_command(self):
        cases = [("-1.7e308:1.7e308", "its width is past the largest double"),
                 ("0:5e-324", "its end 5e-324 is denormal"),
                 ("-1e-310:1e-310", "its end -1e-310 is denormal"),
                 ("5:5", "it is empty")]
        with tempfile.TemporaryDirectory() as tmp:
            for span, phrase in cases:
                for command, extra in (("page", ["-o", os.path.join(tmp, "p.html")]),
                                       ("sweep", ["-o", os.path.join(tmp, "s.png")]), ("check", [])):
                    with self.subTest(command=command, span=span):
                        r = self.run_bounded(command, GAUGE_FILE, "--range", "135=" + span, *extra)
                        self.assertEqual((r.returncode, r.stdout), (2, ""), r.stderr)
                        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                        self.assertIn("cannot be stepped through: " + phrase, r.stderr)
                        self.assertEqual(os.listdir(tmp), [])

    def test_narrow_spans_at_large_magnitudes_are_stepped_in_distinct_values(self):
        # 0.05 apart at 1e15 would be no step at all: the doubles there are 0.125 apart.
        with tempfile.TemporaryDirectory() as tmp:
            for span, step, count in (("1e15:1000000000001000", "1.0", 1001), ("1e300:1.00000000000001e300", "1e+285", 11)):
                with self.subTest(span):
                    page = os.path.join(tmp, "p.html")
                    r = self.run_bounded("page", GAUGE_FILE, "--range", "135=" + span, "-o", page)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    with open(page) as f:
                        html = f.read()
                    self.assertIn(f'"step":{step},', html)
                    self.assertIn(f'"count":{count},', html)
                    r = self.run_bounded("sweep", GAUGE_FILE, "--range", "135=" + span, "-o",
                                         os.path.join(tmp, "s.png"))
                    self.assertEqual((r.returncode, r.stderr), (0, ""))


class EscapedTextTest(unittest.TestCase):
    # As long as the real name: C0 and C1 controls, a backslash that would
    # read as an escape, malformed bytes, and UTF-8 that passes.
    HOSTILE = b"\x1b]0;owne\x07\xc2\x9b2J\xc2\x9d\\x1b\xff\xc3\xa9x"
    SHOWN = b"\\x1b]0;owne\\x07\\xc2\\x9b2J\\xc2\\x9d\\\\x1b\\xff\xc3\xa9x"

    def test_module_text_cannot_reach_the_terminal(self):
        with tempfile.TemporaryDirectory() as tmp:
            m = PatchedModule(GAUGE_FILE)
            g = GaugeRecords(m.rec)
            self.assertEqual(len(self.HOSTILE), len(m.rec.cstring(m.rec.u32(g.header + 4))))
            path = m.put(m.rec.u32(g.header + 4), self.HOSTILE).write(tmp, "hostile.gau")
            outputs = {args[0] + " " + " ".join(args[2:]): run(*args) for args in (
                ["inspect", path], ["inspect", path, "--json"], ["trace", path], ["trace", path, "--json"],
                ["read", path, "--raw", "1"], ["check", path], ["check", path, "--json"], ["page", path, "-o", "-"])}
        for name, out in outputs.items():
            with self.subTest(name):
                for control in (b"\x1b", b"\x07", b"\xc2\x9b", b"\xc2\x9d"):
                    self.assertNotIn(control, out.stdout + out.stderr)
                (out.stdout + out.stderr).decode("utf-8")  # no stray bytes
                shown = self.SHOWN
                if name.endswith("--json"):  # a JSON string escapes the backslashes once more
                    shown = shown.replace(b"\\", b"\\\\")
                self.assertIn(shown, out.stdout)

    def test_bad_input_is_echoed_within_bounds_with_its_length(self):
        huge = "7" * 100_000  # near the most one argument may hold
        cases = [  # (arguments, standard input, length of the bad input)
            (["read", GAUGE_FILE, "--raw", "-"], b"1\n" + b"7" * 20_000_000 + b"x\n", 20_000_001),
            (["read", GAUGE_FILE, "--raw", huge + "x"], b"", 100_001),
            (["render", GAUGE_FILE, "--scale", huge, "-o", "x.png"], b"", 100_000),
            ([huge], b"", 100_000),
        ]
        for args, given, length in cases:
            with self.subTest(args[:1] + [a[:12] for a in args[1:]]):
                # Standard input is read value by value once the module is loaded, and the
                # emulator alone reserves a gigabyte of address space for its translations:
                # there the resident memory is held instead (RUSAGE_CHILDREN keeps the largest).
                streamed = bool(given)
                limit = (lambda: None) if streamed else (
                    lambda: resource.setrlimit(resource.RLIMIT_AS, (512 << 20,) * 2))
                out = limits.run([GAUGEHOST, *args], input=given, capture_output=True, preexec_fn=limit)
                if streamed:
                    self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 256 << 10)
                self.assertEqual(out.returncode, 2)
                err = out.stderr.decode()
                self.assertEqual(err.count("\n"), 1, err[:300])
                self.assertRegex(err, r'"7{77}\.\.\." \(%d bytes\)' % length)
                self.assertLess(len(err), 300)

if __name__ == "__main__":
    unittest.main()
