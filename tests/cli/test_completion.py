"""The bash completion script, sourced into bash after bash-completion's own
functions and called as bash calls it (COMP_WORDS, COMP_CWORD): commands,
each command's options exactly as `gaugehost help` lists them, and module
and output files by kind."""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
SCRIPT = sys.argv.pop(1)
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def complete(words, cwd):
    """What completing the last of `words` after `gaugehost` offers, sorted."""
    words = ["gaugehost", *words]
    line = " ".join(shlex.quote(w) if w else "''" for w in words)
    typed = re.sub(r" ?= ?", "=", " ".join(words))  # as typed: bash splits --output=x at the =
    script = f"""
source {BASH_COMPLETION}
source {shlex.quote(SCRIPT)}
COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}
COMP_LINE={shlex.quote(typed)}; COMP_POINT=${{#COMP_LINE}}
_gaugehost gaugehost {shlex.quote(words[-1])} {shlex.quote(words[-2])}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    env = {**os.environ, "PATH": os.path.dirname(GAUGEHOST) + os.pathsep + os.environ["PATH"]}
    out = limits.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True, text=True)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    return sorted(w for w in out.stdout.splitlines() if w)


def help_text(*args):
    return subprocess.run([GAUGEHOST, *args], capture_output=True, text=True, check=True).stdout


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        for name in ("a.png", "b.gau", "c.html", "D.DLL", "notes.txt"):
            open(os.path.join(cls.tmp.name, name), "w").close()
        os.mkdir(os.path.join(cls.tmp.name, "sub"))
        cls.commands = sorted(re.findall(r"(?m)^  ([a-z]+) {2,}\S", help_text("help").split("Subcommands:")[1]))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def offers(self, *words):
        return complete(list(words), self.tmp.name)

    def test_commands(self):
        self.assertEqual(self.offers("che"), ["check"])
        self.assertEqual(self.offers(""), self.commands)
        self.assertEqual(self.offers("help", ""), self.commands)
        self.assertEqual(self.offers("-"), ["--help", "--version", "-h"])
        self.assertEqual(self.offers("frobnicate", ""), [])

    def test_each_commands_options_as_its_help_lists_them(self):
        for command in self.commands:
            with self.subTest(command):
                listed = [n for names in re.findall(r"(?m)^  (-\S+)", help_text("help", command))
                          for n in names.split(",")]
                self.assertEqual(self.offers(command, "-"), sorted(listed))
                self.assertEqual(self.offers(command, "--"), sorted(n for n in listed if n.startswith("--")))

    def test_values_by_kind(self):
        modules = ["D.DLL", "b.gau", "sub"]
        for words, expected in (
                (("inspect", ""), modules),
                (("render", "b.gau", "--raw", "1", "-o", ""), ["a.png", "sub"]),
                (("sweep", "--output", ""), ["a.png", "sub"]),
                (("page", "b.gau", "--output", "="), ["c.html", "sub"]),
                (("page", "-o", "c.html", ""), modules),
                (("read", "b.gau", "--raw", ""), []),
                (("render", "--scale", ""), []),
                (("trace", "--", ""), modules),
                (("trace", "--", "-"), [])):  # after --, no options
            with self.subTest(words):
                self.assertEqual(self.offers(*words), expected)


if __name__ == "__main__":
    unittest.main()
