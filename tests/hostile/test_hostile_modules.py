"""Hostile gauge modules, one per kind of attack, each run through every
gaugehost command under a memory and a processor-time limit: each command either
refuses with one line naming what the module did, or succeeds within bounds.
The modules are assembled here by the cross compiler from one small template.

Usage: test_hostile_modules.py GAUGEHOST PE_SAMPLES
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import limits
from report_formats import junit_suites, sarif_errors

GAUGEHOST, PE_SAMPLES = sys.argv[1], sys.argv[2]

# Address space per command: Unicorn reserves 1 GiB for its translator up
# front (it cannot start under less), so this leaves about 512 MiB for
# everything the command actually uses.
ADDRESS_SPACE = 1536 << 20
# A hang guard, not a time measurement: the slowest command (check of 64
# needles, each near its instruction budget) needs about 8 s of processor.
CPU_SECONDS = 60

TEMPLATE = """
        .text
        .globl  _DllEntry@12
_DllEntry@12:
{entry}
        movl    $1, %eax
        ret     $12
nothing:
        ret
nothing_with_value:
        ret     $4
install:
{install}
        ret     $4
draw:
{draw}
        ret
value:
{value}
        ret     $4

        .data
        .globl  _ImportTable
_ImportTable:
        .long   0x0F, 0, 0, 0
        .globl  _Linkage
_Linkage:
        .long   0x13, nothing, nothing, 0, 0, 0, header, 0
header:
        .long   610, name, elements, nothing, install, nothing, nothing
        .long   nothing_with_value, draw, nothing, 0, 4
        .fill   10, 4, 0
elements:
        .long   background, 0

/* ElementHeader of a static picture, then its five host words. */
        .macro  picture label, children
\\label: .long   0, 4096, 0, 0, 0, 0, 0, 0, header, 0, \\children, 0, 0x4001, 0, 0
        .fill   5, 4, 0
        .endm
/* A needle turning about (2, 2) on the 4 x 4 face. */
        .macro  needle label
\\label: .long   1, 8192, 2, 2, 0, 0, 0, 1, header, 0, 0, 0, 0x4003, 0, 0
        .long   135, 0, 0, 0, 0, 0, 0
        .long   value, 0, 0, 0, 2, 0, scale, 2
        .fill   26, 4, 0
        .endm
scale:
        .long   2, 4
        .double 0.0, 0.0
        .long   4, 2
        .double 100.0, 0.0
{records}
counter:
        .long   0
name:   .asciz  "hostile"

        .section .rdata, "dr"
constant:
        .long   7
"""

DEF = 'LIBRARY "hostile.gau"\nEXPORTS\n    ImportTable @1 DATA\n    Linkage @2 DATA\n'
ONE_NEEDLE = "        picture background, children\nchildren:\n        .long   needle0, 0\n        needle  needle0\n"


def ladder(levels=8, width=64):
    """Lists of `width` pictures whose child lists are all the next list: no
    cycle, but width**levels elements for a walk that does not look back."""
    lines = ["        picture background, rung0"]
    for k in range(levels):
        lines.append(f"rung{k}:\n        .long   " + ", ".join(f"e{k}_{i}" for i in range(width)) + ", 0")
        below = f"rung{k + 1}" if k + 1 < levels else "0"
        lines += [f"        picture e{k}_{i}, {below}" for i in range(width)]
    return "\n".join(lines) + "\n"


def flood(width=64, below=16):
    """`width` pictures, each with its own list of `below` pictures: every
    element distinct, more of them than a gauge may have."""
    lines = ["        picture background, top", "top:\n        .long   " + ", ".join(f"t{i}" for i in range(width)) + ", 0"]
    for i in range(width):
        lines.append(f"        picture t{i}, list{i}")
        lines.append(f"list{i}:\n        .long   " + ", ".join(f"b{i}_{j}" for j in range(below)) + ", 0")
        lines += [f"        picture b{i}_{j}, 0" for j in range(below)]
    return "\n".join(lines) + "\n"


def many_needles(count=64):
    return ("        picture background, children\nchildren:\n        .long   "
            + ", ".join(f"n{i}" for i in range(count)) + ", 0\n"
            + "".join(f"        needle  n{i}\n" for i in range(count)))


def bitmap_file():
    """A 4 x 4 8-bit bitmap with a grey palette."""
    info = struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 8, 0, 16, 0, 0, 256, 256)
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    pixels = bytes(range(1, 17))
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def everywhere(phrase):
    return {c: phrase for c in COMMANDS}





def only(phrase, *commands):
    """The page is as render unless named."""
    return {c: phrase if c in commands else None for c in COMMANDS if c != "page" or c in commands}


COMMANDS = ("inspect", "trace", "read", "render", "sweep", "page")

# name: (template parts, expected phrase per command; None = succeeds)
FIXTURES = {
    "privileged instruction": ({"entry": "wrmsr"}, everywhere(
        "DLL entry (process attach) at 0x10001000: at 0x10001000 'wrmsr': an instruction user-mode code may not execute")),
    "port output": ({"entry": "outb %al, $0x80"}, everywhere("'out 0x80, al': output to port 0x00000080")),
    "debug register write": ({"entry": "movl %eax, %dr7"}, everywhere("'mov dr7, eax': an instruction user-mode code may not")),
    "x87 control word left changed": (
        {"entry": "pushl $0x7F\n fldcw (%esp)\n popl %eax"},
        everywhere("changed the x87 control word from 0x027f to 0x007f")),
    "MXCSR left changed": (
        {"entry": "pushl $0x7F80\n ldmxcsr (%esp)\n popl %eax"},
        everywhere("changed the MXCSR control bits from 0x1f80 to 0x7f80")),
    "value beyond the x87 top": (
        {"value": "fld1\n fincstp"},
        only("'ret 4': left the x87 stack top at register 0 with register(s) 7 tagged valid",
             "trace", "read", "render", "sweep")),
    "write into a read-only section": (
        {"entry": "movl $1, constant"},
        everywhere("write of 4 bytes into a read-only part of its own image at 0x")),
    "one global of its own": ({"entry": "incl counter"}, everywhere(None)),
    # Each routine runs where the host's order reaches it: draw in the drawing
    # commands and the trace, install in every command.
    "an import called": ({"draw": "call *__imp__GetTickCount@0"},
                         only("called KERNEL32.dll!GetTickCount, which this host does not provide",
                              "trace", "render", "sweep")),
    "a service told to write into the host": (
        {"install": "movl _ImportTable+4, %eax\n pushl 4(%esp)\n pushl %eax\n call *100(%eax)"},
        only("install element tree: the host image field of the root element 0x7ff00000: "
             "4 bytes at 0x7ff0003c are not the module's writable memory", *COMMANDS)),
    # The listing reports a malformed tree and goes on; the lifecycle and the
    # readings need no whole tree; drawing does, and refuses the model's
    # problem by the model's own id.
    "element ladder": ({"records": ladder()}, {"inspect": "records.element-reused: element list at 0x",
                                               "trace": None, "read": None,
                                               "render": "records.element-reused: element list at 0x",
                                               "sweep": "records.element-reused: element list at 0x"}),
    "element flood": ({"records": flood()}, {"inspect": "gauge has more than 1024 elements",
                                             "trace": None, "read": None,
                                             "render": "records.too-many-elements: gauge has more than 1024",
                                             "sweep": "records.too-many-elements: gauge has more than 1024"}),
    "service calls without end": (
        {"draw": "movl $70000, %ecx\n1: pushl %ecx\n movl _ImportTable+4, %eax\n pushl $0\n call *116(%eax)\n"
                 " popl %ecx\n loop 1b"},
        only("made more than 65536 service calls", "trace", "render", "sweep")),
    # One budget for the whole command, however many frames it runs: a frame
    # fits, a sweep's many do not.
    "64 needles each near the per-call budget": (
        {"records": many_needles(), "value": "movl $100000, %ecx\n1: decl %ecx\n jnz 1b\n fldz"},
        only("budget.command-instructions: ", "sweep", "page") | {
            "sweep": "ran past the budget of 30000000 instructions for all calls of this command together; "
                     "raise it with --budget-total N",
            "page": "budget.command-instructions: "},
        ["--budget-total", "30M"]),
}


# The page draws the gauge as render does and meets what render meets.
for _parts, _expected, *_ in FIXTURES.values():
    _expected.setdefault("page", _expected["render"])


def run(command, path, out_dir, extra=()):
    args = [GAUGEHOST, command, path, *extra]
    if command == "read":
        args += ["--raw", "15990"]
    if command in ("render", "sweep"):
        args += ["-o", os.path.join(out_dir, command + ".png")]
    if command == "page":
        args += ["-o", os.path.join(out_dir, "page.html")]
    if command == "render":
        args += ["--raw", "15990"]
    if command in ("sweep", "page"):  # the shipped gauge's range: these attacks are on other things
        args += ["--range", "135=0:18022.4"]
    return limits.run(args, cpu=CPU_SECONDS, memory=ADDRESS_SPACE, capture_output=True, text=True, errors="replace")


class HostileModules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        with open(os.path.join(d, "picture.bmp"), "wb") as f:
            f.write(bitmap_file())
        with open(os.path.join(d, "pictures.rc"), "w") as f:
            f.write('LANGUAGE 0x09, 0x01\n4096 BITMAP "picture.bmp"\n8192 BITMAP "picture.bmp"\n')
        with open(os.path.join(d, "hostile.def"), "w") as f:
            f.write(DEF)
        subprocess.run(["i686-w64-mingw32-windres", "pictures.rc", "-O", "coff", "-o", "pictures.o"],
                       cwd=d, check=True)
        subprocess.run([PE_SAMPLES, d], check=True)

    def build(self, name, parts, base="0x10000000"):
        fields = {"entry": "", "install": "", "draw": "", "value": "fldz", "records": ONE_NEEDLE}
        fields.update(parts)
        stem = os.path.join(self.dir.name, name.replace(" ", "_"))
        with open(stem + ".S", "w") as f:
            f.write(TEMPLATE.format(**fields))
        subprocess.run(["i686-w64-mingw32-gcc", "-nostdlib", "-nostartfiles", "-shared", "-s",
                        "-Wl,--entry=_DllEntry@12", "-Wl,--dynamicbase", "-Wl,--nxcompat", "-Wl,--image-base=" + base,
                        stem + ".S", os.path.join(self.dir.name, "hostile.def"),
                        os.path.join(self.dir.name, "pictures.o"), "-lkernel32", "-o", stem + ".gau"],
                       check=True)
        return stem + ".gau"

    def check(self, path, expected, extra=()):
        # check runs everything the other commands do and reports what they
        # refuse as findings on standard output, in each of its formats.
        for form in ("text", "sarif", "junit"):
            with self.subTest(command="check", format=form):
                r = run("check", path, self.dir.name, (*extra, "--format", form))
                self.assertEqual(r.stderr, "")
                phrases = {p for p in expected.values() if p is not None}
                if phrases:
                    self.assertEqual(r.returncode, 1, r.stdout[-500:])
                else:
                    self.assertIn(r.returncode, (0, 1))
                if form == "sarif":
                    self.assertEqual(sarif_errors(r.stdout), [])
                if form == "junit":
                    junit_suites(r.stdout)
        for command in COMMANDS:
            with self.subTest(command=command):
                r = run(command, path, self.dir.name, extra)
                phrase = expected[command]
                if phrase is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    self.assertEqual(r.returncode, 1, r.stdout[-500:])
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertIn(phrase, r.stderr)

    def test_each_attack_is_refused_in_one_line_or_bounded(self):
        for name, (parts, expected, *extra) in FIXTURES.items():
            with self.subTest(fixture=name):
                self.check(self.build(name, parts), expected, *extra)

    def test_fingerprints_do_not_depend_on_the_preferred_base(self):
        prints = []
        for base in ("0x10000000", "0x30000000"):
            path = self.build("x87 left changed at " + base, {"entry": "pushl $0x7F\n fldcw (%esp)\n popl %eax",
                                                             "value": "fld1\n fincstp"}, base)
            found = json.loads(run("check", path, self.dir.name, ("--format", "sarif")).stdout)["runs"][0]["results"]
            prints.append(sorted((r["ruleId"], r["partialFingerprints"]["gaugehost/v1"]) for r in found))
        self.assertTrue(prints[0])
        self.assertEqual(prints[0], prints[1])

    def test_the_own_global_write_is_allowed_and_reported(self):
        path = self.build("own global", {"entry": "incl counter"})
        for command in ("inspect", "trace"):
            self.assertIn("the module wrote 4 bytes of its own image", run(command, path, self.dir.name).stdout)

    def test_a_resource_directory_bomb_is_read_by_size_not_copied(self):
        # 16,384 languages naming one 15 MiB block: 240 GiB if each were copied.
        path = os.path.join(self.dir.name, "resource_bomb.dll")
        for command in COMMANDS + ("check",):
            with self.subTest(command=command):
                r = run(command, path, self.dir.name)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertLessEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertNotIn("alloc", r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
