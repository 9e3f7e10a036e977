"""The release zip, built from the built module: contents, checksums,
README.txt for Windows, and byte-identical output from the same inputs.

Usage: test_release_zip.py GAUGEHOST WRITE_OUTPUT MODULE MAKE_ZIP
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

GAUGEHOST, WRITE_OUTPUT, MODULE, MAKE_ZIP = sys.argv[1:5]
FOLDER = "Quarn_Zr80.gas_producer-1.0.0/"
ORDER = ["Quarn_Zr80.gas_producer.gau", "gauge.html", "preview.png", "README.txt", "SHA256SUMS"]


def make_zip(inputs, out):
    return subprocess.run(["/usr/bin/python3", MAKE_ZIP, "--gaugehost", GAUGEHOST, "--writer", WRITE_OUTPUT,
                           "--gau", inputs["gau"],
                           "--page", inputs["page"], "--preview", inputs["preview"], "-o", out],
                          capture_output=True, text=True)


class ReleaseZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="gauge-release-")
        cls.inputs = {"gau": MODULE, "page": os.path.join(cls.dir, "gauge.html"),
                      "preview": os.path.join(cls.dir, "preview.png")}
        subprocess.run([GAUGEHOST, "page", MODULE, "-o", cls.inputs["page"]], check=True)
        subprocess.run([GAUGEHOST, "render", MODULE, "--raw", "15990", "-o", cls.inputs["preview"]], check=True)
        cls.zip = os.path.join(cls.dir, "dist", "release.zip")
        result = make_zip(cls.inputs, cls.zip)
        if result.returncode != 0:
            raise AssertionError(result.stderr)
        with zipfile.ZipFile(cls.zip) as archive:
            cls.infos = archive.infolist()
            cls.files = {i.filename.removeprefix(FOLDER): archive.read(i) for i in cls.infos}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_entries_in_fixed_order_with_fixed_stamps(self):
        self.assertEqual([i.filename for i in self.infos], [FOLDER + n for n in ORDER])
        for info in self.infos:
            self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
            self.assertEqual(info.external_attr >> 16, 0o100644)
            self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)

    def test_every_checksum_holds_and_the_gauge_is_the_built_one(self):
        listed = {}
        for line in self.files["SHA256SUMS"].decode("ascii").splitlines():
            digest, name = line.split("  ")
            listed[name] = digest
        self.assertEqual(sorted(listed), sorted(ORDER[:-1]))
        for name, digest in listed.items():
            self.assertEqual(hashlib.sha256(self.files[name]).hexdigest(), digest, name)
        with open(MODULE, "rb") as f:
            self.assertEqual(self.files["Quarn_Zr80.gas_producer.gau"], f.read())

    def test_readme_for_windows(self):
        text = self.files["README.txt"]
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "every line ends in CRLF")
        readme = text.decode("utf-8")
        self.assertIn(hashlib.sha256(self.files["Quarn_Zr80.gas_producer.gau"]).hexdigest(), readme)
        self.assertIn("gauge00=Quarn_Zr80.gas_producer!Quarn_Zr80.gas_producer, 20, 20, 283, 284", readme)
        self.assertNotIn("@", readme, "a placeholder was left unfilled")
        rows = {line.split()[0]: line.split() for line in readme.splitlines() if line.startswith("  ")}
        # The module's readings at 97.6 % and past the red limit.
        self.assertEqual(rows["15990"][-2:], ["97.59521484375", "75"])
        self.assertEqual(rows["20000"][-2:], ["106", "20"])

    def test_same_inputs_give_the_same_bytes(self):
        # Fresh copies with other times and permissions.
        copies = {}
        for key, path in self.inputs.items():
            copies[key] = os.path.join(self.dir, "copy-" + os.path.basename(path))
            shutil.copyfile(path, copies[key])
            os.chmod(copies[key], 0o600)
            os.utime(copies[key], (1_000_000_000, 1_000_000_000))
        again = os.path.join(self.dir, "again.zip")
        self.assertEqual(make_zip(copies, again).returncode, 0)
        with open(self.zip, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_missing_input_fails_in_one_line_and_leaves_no_zip(self):
        out = os.path.join(self.dir, "broken.zip")
        result = make_zip({**self.inputs, "page": os.path.join(self.dir, "absent.html")}, out)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertIn("absent.html", result.stderr)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("broken")], [])

    def test_the_zip_is_written_as_gaugehost_writes_its_files(self):
        # A link planted where a fixed temporary name would go is left alone.
        victim = os.path.join(self.dir, "victim.txt")
        with open(victim, "w") as f:
            f.write("kept")
        out = os.path.join(self.dir, "planted.zip")
        os.symlink(victim, out + ".part")
        self.assertEqual(make_zip(self.inputs, out).returncode, 0)
        with open(victim) as f:
            self.assertEqual(f.read(), "kept")
        with open(out, "rb") as a, open(self.zip, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # A target cp would refuse is refused in one line.
        os.symlink("nowhere.zip", os.path.join(self.dir, "dangling.zip"))
        result = make_zip(self.inputs, os.path.join(self.dir, "dangling.zip"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"make_zip: not writing through dangling symlink {self.dir}/dangling.zip\n")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "nowhere.zip")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
