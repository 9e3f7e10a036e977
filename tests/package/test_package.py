"""gaugehost's Debian package as scripts/package makes it, packed from the
gaugehost this build compiled (the same targets as a tree that builds it
alone): the package's name, fields and files; Depends against the libraries
the binary needs, each looked up with dpkg; the unpacked gaugehost checking
the built module; `cmake --install`; and what a gaugehost-only tree
configures."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import limits

BUILD = os.path.abspath(sys.argv.pop(1))  # the tree that built gaugehost
ALONE = os.path.abspath(sys.argv.pop(1))  # a gaugehost-only tree, configured here
ROOT = os.environ["SOURCE_ROOT"]
GAUGE_FILE = os.environ["GAUGE_FILE"]
BIN = "usr/bin/gaugehost"
FILES = {BIN: 0o755, "usr/share/man/man1/gaugehost.1.gz": 0o644,
         "usr/share/bash-completion/completions/gaugehost": 0o644, "usr/share/doc/gaugehost/json.md": 0o644}


def run(*args, **kw):
    return limits.run(args, cpu=600, capture_output=True, text=True, check=True, **kw).stdout


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.deb = run(os.path.join(ROOT, "scripts/package"), "--tree", BUILD,
                      "--output", os.path.join(cls.tmp.name, "dist")).strip()
        cls.unpacked = os.path.join(cls.tmp.name, "unpacked")
        run("dpkg-deb", "-x", cls.deb, cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).strip()

    def test_name_and_fields(self):
        version = run("cmake", "-P", os.path.join(ROOT, "module/identity.cmake"), "version").strip()
        arch = run("dpkg", "--print-architecture").strip()
        self.assertEqual(os.path.basename(self.deb), f"gaugehost_{version}_{arch}.deb")
        self.assertEqual((self.field("Package"), self.field("Version"), self.field("Architecture")),
                         ("gaugehost", version, arch))
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        self.assertIn("gauge module", self.field("Description"))
        self.assertEqual(self.field("Recommends"), "fonts-b612")  # the contact sheet's labels

    def test_depends_names_the_package_of_every_library_the_binary_needs(self):
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        needed = re.findall(r"NEEDED +(\S+)", run("objdump", "-p", os.path.join(self.unpacked, BIN)))
        self.assertIn("libunicorn.so.2", needed)
        paths = dict(re.findall(r"^\s+(\S+) \(libc6,x86-64[^)]*\) => (\S+)$", run("/sbin/ldconfig", "-p"), re.M))
        for lib in needed:
            with self.subTest(lib):
                # dpkg knows each file by one of its names: /lib or /usr/lib, link or target.
                real = os.path.realpath(paths[lib])
                names = {paths[lib], real, real.removeprefix("/usr"), "/usr" + paths[lib]}
                owners = [subprocess.run(["dpkg", "-S", n], capture_output=True, text=True).stdout for n in names]
                [owner] = {o.split(":")[0] for o in owners if o}
                self.assertIn(owner, depends)

    def test_files_and_their_modes(self):
        listing = run("dpkg-deb", "--contents", self.deb).splitlines()
        files = {}
        for line in listing:
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = mode
        self.assertEqual(set(files), set(FILES))
        for path, mode in FILES.items():
            self.assertEqual(files[path], "-" + "".join("rwx"[i % 3] if mode >> (8 - i) & 1 else "-" for i in range(9)))
        with open(os.path.join(ROOT, "host/cli/gaugehost.bash")) as a, \
                open(os.path.join(self.unpacked, "usr/share/bash-completion/completions/gaugehost")) as b:
            self.assertEqual(a.read(), b.read())

    def test_the_unpacked_gaugehost_checks_the_module(self):
        gaugehost = os.path.join(self.unpacked, BIN)
        self.assertRegex(run(gaugehost, "--version"), r"^" + re.escape(self.field("Version")) + r"\b")
        out = limits.run([gaugehost, "check", GAUGE_FILE], capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        self.assertRegex(out.stdout.splitlines()[-1], r"^0 errors, 0 warnings, 0 notes \(behaviour checked at ")
        page = subprocess.run(["man", "--warnings", "-l", os.path.join(self.unpacked, "usr/share/man/man1/gaugehost.1.gz")],
                              capture_output=True, text=True, env={**os.environ, "MANWIDTH": "80"})
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        self.assertIn("gaugehost check", page.stdout)

    def test_a_gaugehost_only_tree_builds_gaugehost_alone(self):
        run("cmake", "-S", ROOT, "-B", ALONE, "-G", "Ninja", "-DGAUGEHOST_ONLY=ON", "-DCMAKE_BUILD_TYPE=Release")
        with open(os.path.join(ALONE, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertIn("GAUGEHOST_ONLY:BOOL=ON", cache)
        found = re.findall(r"(?m)^\w+:(?:FILEPATH|PATH)=(.*)$", cache)  # every tool and package looked for
        self.assertIn("/usr/share/cmake/CLI11", found)
        for path in found:
            self.assertNotRegex(path.lower(), r"mingw|clang|gtest|benchmark|wine|chrom", path)
        targets = {line.split(":")[0] for line in run("ninja", "-C", ALONE, "-t", "targets", "all").splitlines()}
        self.assertIn("gaugehost", targets)
        for other in ("gauge_module", "artgen", "sanitized_host", "pe_tests", "bench_value_routines"):
            self.assertNotIn(other, targets)

    def test_cmake_install_puts_each_file_under_the_prefix(self):
        prefix = os.path.join(self.tmp.name, "prefix")
        run("cmake", "--install", BUILD, "--prefix", prefix)
        installed = {os.path.relpath(os.path.join(d, n), prefix) for d, _, names in os.walk(prefix) for n in names}
        self.assertEqual(installed, {p.removeprefix("usr/") for p in FILES})
        self.assertTrue(os.access(os.path.join(prefix, "bin/gaugehost"), os.X_OK))


if __name__ == "__main__":
    unittest.main()
