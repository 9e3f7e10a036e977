"""zlib's crc32 serves zlib and libpng in gaugehost, not Unicorn's: Unicorn's
library exports a crc32 of its own, five times slower, which the dynamic
linker would bind every library's calls to if it came first.

Usage: test_crc_binding.py GAUGEHOST
"""
import os
import re
import sys
import tempfile
import unittest

import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
GAUGE_FILE = os.environ["GAUGE_FILE"]
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: normal symbol `crc32'")


class CrcBinding(unittest.TestCase):
    def test_every_crc32_call_binds_to_zlib(self):
        with tempfile.TemporaryDirectory() as tmp:
            for command, args in (("render", ["--raw", "15990"]), ("sweep", [])):
                with self.subTest(command):
                    out = limits.run([GAUGEHOST, command, GAUGE_FILE, *args, "-o", os.path.join(tmp, "x.png")],
                                     capture_output=True, text=True,
                                         env={**os.environ, "LD_DEBUG": "bindings"})
                    self.assertEqual(out.returncode, 0, out.stderr[-2000:])
                    bindings = BINDING.findall(out.stderr)
                    self.assertIn("libpng16.so", " ".join(caller for caller, _ in bindings))
                    for caller, callee in bindings:
                        self.assertIn("libz.so", os.path.basename(callee), caller)


if __name__ == "__main__":
    unittest.main()
