"""Disassembles the built module with objdump.

Alignment rule: the host calls the module on a stack aligned to 4 bytes only,
and the module's data carries no 16-byte promise either, so no instruction may
take a 128-bit memory operand that must be 16-byte aligned. In legacy (non-VEX)
SSE encoding every such operand must be, except for the explicitly unaligned
moves movups, movupd, movdqu and lddqu. Scalar forms (movsd, mulsd, ucomisd,
cvttsd2si, ...) read 32 or 64 bits and need no alignment.

Value routines: reached from the needle records, each is a leaf that calls
nothing (cvttsd2si is an instruction, not a helper call)."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from pefile_image import ModuleImage

GAU = os.environ.get("GAUGE_FILE") or sys.argv[1]

OBJDUMP = "i686-w64-mingw32-objdump"
UNALIGNED_M128 = {"movups", "movupd", "movdqu", "lddqu"}
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def disassemble(path, start=None, stop=None):
    """[(address, mnemonic, operands)] in Intel syntax, which names the
    width of every memory operand (XMMWORD PTR for 128 bits)."""
    cmd = [OBJDUMP, "-d", "-M", "intel", "--no-show-raw-insn", path]
    if start is not None:
        cmd += [f"--start-address={start:#x}", f"--stop-address={stop:#x}"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [(int(m[1], 16), m[2], m[3]) for m in map(LINE.match, out.splitlines()) if m]


def needs_16_byte_alignment(mnemonic, operands):
    return "XMMWORD PTR" in operands and mnemonic not in UNALIGNED_M128


class AlignmentRule(unittest.TestCase):
    def test_rule_tells_aligned_from_unaligned_forms(self):
        # A fixture of both kinds, so a rule that flags nothing cannot pass.
        source = """.intel_syntax noprefix
            movaps xmm0, [eax]
            andpd xmm1, [esp+8]
            movdqa [ecx], xmm2
            paddd xmm0, [0x10003000]
            movups xmm0, [eax]
            movsd xmm0, [eax+12]
            cvtps2pd xmm0, [eax]
            ucomisd xmm0, [eax]
            pxor xmm1, xmm1
        """
        with tempfile.TemporaryDirectory() as tmp:
            obj = os.path.join(tmp, "fixture.o")
            subprocess.run(["i686-w64-mingw32-as", "-o", obj, "-"], input=source,
                           check=True, text=True)
            flagged = [m for _, m, ops in disassemble(obj) if needs_16_byte_alignment(m, ops)]
        self.assertEqual(flagged, ["movaps", "andpd", "movdqa", "paddd"])

    def test_module_has_no_aligned_memory_operands(self):
        code = disassemble(GAU)
        self.assertGreater(len(code), 20)
        offending = [f"{a:#x}: {m} {ops}" for a, m, ops in code if needs_16_byte_alignment(m, ops)]
        self.assertEqual(offending, [])


class ValueRoutines(unittest.TestCase):
    def routine(self, start):
        """Instructions reachable from `start`, following branches to each ret."""
        code = {a: (m, ops) for a, m, ops in disassemble(GAU, start, start + 512)}
        reached, todo = {}, [start]
        while todo:
            at = todo.pop()
            while at not in reached:
                self.assertIn(at, code, f"control leaves the routine at {at:#x}")
                mnemonic, ops = code[at]
                reached[at] = (mnemonic, ops)
                if mnemonic.startswith("ret"):
                    break
                if mnemonic.startswith("j"):
                    target = re.match(r"(?:0x)?([0-9a-f]+)\b", ops)
                    self.assertIsNotNone(target, f"indirect jump at {at:#x}")
                    todo.append(int(target[1], 16))
                    if mnemonic == "jmp":
                        break
                at = min(a for a in code if a > at)
        return reached

    def test_leaf_routines_without_calls(self):
        m = ModuleImage(GAU)
        header = m.u32(m.exports["Linkage"] + 24)
        sub_dial = m.u32(m.u32(m.u32(m.u32(header + 8)) + 40))
        main = m.u32(m.u32(sub_dial + 40))
        for needle in (sub_dial, main):
            body = list(self.routine(m.u32(needle + 88)).values())
            mnemonics = [x for x, _ in body]
            self.assertNotIn("call", mnemonics)
            # Every way out removes the one argument: stdcall.
            self.assertEqual({x for x in body if x[0].startswith("ret")}, {("ret", "0x4")})
        self.assertIn("cvttsd2si", [x for x, _ in self.routine(m.u32(sub_dial + 88)).values()])

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
