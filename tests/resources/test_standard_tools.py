"""The module's resources as the standard tools read them: binutils' objdump
and LLVM's llvm-readobj find the resource tree at the start of the section
named .rsrc (Windows and pefile follow the data directory instead). Each tool
must read the module without an error or a warning, and list the same
resources, with the same sizes, as pefile finds."""
import re
import subprocess
import unittest

from gauge_resources import GAU, resources

OBJDUMP = "i686-w64-mingw32-objdump"
READOBJ = "llvm-readobj"


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


class StandardTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.expected = sorted((rtype, number, len(data)) for (rtype, number), entries in resources().items()
                              for _, data in entries)

    def assert_read_cleanly(self, code, out, err):
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        for word in ("Corrupt", "WARNING", "Invalid", "invalid"):
            self.assertNotIn(word, out)

    def test_objdump_lists_the_resource_tree(self):
        code, out, err = run(OBJDUMP, "-p", GAU)
        self.assert_read_cleanly(code, out, err)
        self.assertIn("The .rsrc Resource Directory section:", out)
        self.assertIn("[   0] ImportTable", out)
        self.assertIn("[   1] Linkage", out)
        # Each line: the table offset, then an indent that tells the level
        # (type 3, number 5, language 7 spaces); each leaf after its language.
        found, rtype, number = [], None, None
        for line in out[out.index("The .rsrc Resource Directory section:"):].splitlines():
            entry = re.match(r"[0-9a-f]{3}( +)Entry: ID: (0x[0-9a-f]+),", line)
            leaf = re.search(r"Leaf: Addr: 0x[0-9a-f]+, Size: (0x[0-9a-f]+)", line)
            if entry and len(entry[1]) == 3:
                rtype = int(entry[2], 16)
            elif entry and len(entry[1]) == 5:
                number = int(entry[2], 16)
            elif leaf:
                found.append((rtype, number, int(leaf[1], 16)))
        self.assertEqual(sorted(found), self.expected)

    def test_llvm_readobj_lists_the_resource_tree(self):
        code, out, err = run(READOBJ, "--coff-resources", GAU)
        self.assert_read_cleanly(code, out, err)
        self.assertIn(f"Total Number of Resources: {len(self.expected)}", out)
        found, rtype, number = [], None, None
        for line in out.splitlines():
            if m := re.match(r"\s*Type: .*\(ID (\d+)\) \[", line):
                rtype = int(m[1])
            elif m := re.match(r"\s*Name: \(ID (\d+)\) \[", line):
                number = int(m[1])
            elif m := re.match(r"\s*DataSize: (\d+)", line):
                found.append((rtype, number, int(m[1])))
        self.assertEqual(sorted(found), self.expected)


if __name__ == "__main__":
    unittest.main(argv=[__file__])
