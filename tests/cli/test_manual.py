"""gaugehost's manual page as the build writes it: man renders it without a
warning; it documents every command, option and positional that
`gaugehost help` shows, the exit statuses and the files written; and every
example in it runs on a module."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
MANUAL = sys.argv.pop(1)
GAUGE_FILE = os.environ["GAUGE_FILE"]


def helps():
    """{command: (option names, positionals)} as gaugehost's own help shows them."""
    listing = subprocess.run([GAUGEHOST, "help"], capture_output=True, text=True, check=True).stdout
    commands = re.findall(r"(?m)^  ([a-z]+) {2,}\S", listing.split("Subcommands:")[1])
    out = {}
    for command in commands:
        text = subprocess.run([GAUGEHOST, "help", command], capture_output=True, text=True, check=True).stdout
        options = [n for names in re.findall(r"(?m)^  (-\S+)", text) for n in names.split(",")]
        positionals = re.findall(r"(?m)^  ([A-Z]+) ", text.split("Positionals:")[1]) if "Positionals:" in text else []
        out[command] = (options, positionals)
    return out


def source():
    return subprocess.run(["zcat", MANUAL], capture_output=True, text=True, check=True).stdout


class ManualTest(unittest.TestCase):
    def test_man_renders_it_without_a_warning(self):
        out = subprocess.run(["man", "--warnings", "-l", MANUAL], capture_output=True, text=True,
                             env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        self.assertRegex(out.stdout, r"^GAUGEHOST\(1\) +User Commands +GAUGEHOST\(1\)\n")
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"):
            self.assertRegex(out.stdout, rf"(?m)^{section}$")
        self.assertLessEqual(max(len(line) for line in out.stdout.splitlines()), 80)

    def test_every_command_option_and_exit_status_is_documented(self):
        page = source().replace("\\-", "-")
        sections = dict(re.findall(r"(?ms)^\.SS (\S+)\n(.*?)(?=^\.S[SH] )", page))
        found = helps()
        self.assertEqual(list(sections), list(found))  # every command, in the help's order
        for command, (options, positionals) in found.items():
            for name in options:
                if name not in ("-h", "--help"):  # said once, under OPTIONS
                    self.assertRegex(sections[command], rf"\\fB{re.escape(name)}\\fR", (command, name))
            for name in positionals:
                self.assertIn(f"\\fI{name}\\fR", sections[command], (command, name))
        for status in ("0", "1", "2"):
            self.assertRegex(page.split(".SH EXIT STATUS")[1], rf"(?m)^\.TP\n{status}\n")
        files = page.split(".SH FILES")[1].split(".SH ")[0]
        for command in ("render", "sweep", "page"):
            self.assertIn(f"\\fBgaugehost {command}\\fR \\fB-o\\fR, \\fB--output\\fR", files)

    def test_every_example_runs(self):
        page = source()
        examples = [line.replace("\\-", "-").replace("\\e", "\\")
                    for block in re.findall(r"(?ms)^\.EX\n(.*?)^\.EE", page) for line in block.splitlines()]
        self.assertGreaterEqual(len(examples), 8)
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(GAUGE_FILE, os.path.join(tmp, "my_gauge.gau"))
            env = {**os.environ, "PATH": os.path.dirname(GAUGEHOST) + os.pathsep + os.environ["PATH"]}
            for line in examples:
                with self.subTest(line):
                    self.assertIn("my_gauge.gau", line)
                    out = limits.run(["sh", "-c", line], cwd=tmp, env=env, capture_output=True, text=True)
                    self.assertEqual((out.returncode, out.stderr), (0, ""))
            self.assertTrue({"findings.json", "big.png", "sweep.png", "gauge.html"} <= set(os.listdir(tmp)))


if __name__ == "__main__":
    unittest.main()
