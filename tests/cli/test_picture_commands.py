"""gaugehost render and sweep as a user runs them: refusals are one line on
stderr with a non-zero status and leave no file; successes write pictures
that read back."""
import hashlib
import json
import os
import pty
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

from patched_module import PatchedModule
from png_pixels import chunks, decode, read_rgba
import limits

GAUGEHOST = os.path.abspath(sys.argv.pop(1))
GAUGE_FILE = os.environ["GAUGE_FILE"]
WIDTH, HEIGHT = 283, 284  # the face bitmap's size


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PictureCommandTest(unittest.TestCase):
    """Each test in a folder of its own, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="picture_cli_")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_host(self, *args, stdout=None, umask=-1):
        """gaugehost's status and stderr; its stdout goes to the file named by
        `stdout` (else nowhere), and `umask` is set for it alone."""
        with open(stdout or os.devnull, "wb") as out:
            done = limits.run([GAUGEHOST, *args], stdout=out, stderr=subprocess.PIPE, umask=umask)
        return done.returncode, done.stderr.decode()

    def files(self):
        return sorted(os.listdir(self.dir))


class RefusalTest(PictureCommandTest):
    def test_bad_arguments_and_files_give_one_line_and_no_output(self):
        out, gau = self.path("out.png"), GAUGE_FILE
        text_file, cut_file = self.path("notes.gau"), self.path("cut.gau")
        with open(text_file, "w") as f:
            f.write("not a module\n")
        with open(cut_file, "wb") as f:
            f.write(read(gau)[:700])
        cases = [
            ["render", gau, "--raw", "15990"],                           # no -o
            ["render", gau, "-o", out],                                  # no reading
            ["render", gau, "--raw", "1", "--percent", "1", "-o", out],  # both readings
            ["render", gau, "--raw", "fast", "-o", out],
            ["render", gau, "--percent", "", "-o", out],
            ["render", gau, "--raw", "1", "--scale", "0", "-o", out],
            ["render", gau, "--raw", "1", "--scale", "9", "-o", out],
            ["render", gau, "--raw", "1", "--scale", "2x", "-o", out],
            ["render", gau, "--raw", "1", "--base", "0x7FF00000", "-o", out],  # over the host's own memory
            ["render", gau, "--raw", "1", "--colour", "red", "-o", out],
            ["render", gau, "--raw"],
            ["render", "--raw", "1", "-o", out],  # no file
            ["render", self.path("missing.gau"), "--raw", "1", "-o", out],
            ["render", text_file, "--raw", "1", "-o", out],
            ["render", cut_file, "--raw", "1", "-o", out],
            ["render", gau, "--raw", "1", "-o", self.path("no/such/folder/out.png")],
            ["render", gau, "--raw", "1", "-o", self.dir],  # a folder
            ["render", gau, "--raw", "1", "-o", self.path("out.bmp")],  # not a PNG name
            ["render", gau, "--raw", "1", "-o", self.path("out.png"), "-o", self.path("again.png")],
            ["sweep", gau],
            ["sweep", gau, "--scale", "-1", "-o", out],
            ["sweep", gau, "--sheet", "--raw", "1", "-o", out],
            ["sweep", text_file, "-o", out],
        ]
        for args in cases:
            with self.subTest(" ".join(args)):
                status, err = self.run_host(*args)
                self.assertNotEqual(status, 0)
                self.assertNotEqual(err, "")
                self.assertEqual(err.find("\n"), len(err) - 1, err)  # exactly one line
                self.assertTrue(err.startswith("gaugehost "), err)
                self.assertEqual(self.files(), ["cut.gau", "notes.gau"])

    def test_failure_leaves_an_earlier_picture_untouched(self):
        out = self.path("out.png")
        self.assertEqual(self.run_host("render", GAUGE_FILE, "--percent", "50", "-o", out)[0], 0)
        before = read(out)
        self.assertNotEqual(self.run_host("render", GAUGE_FILE, "--percent", "x", "-o", out)[0], 0)
        self.assertEqual(read(out), before)
        self.assertEqual(self.files(), ["out.png"])


class PictureTest(PictureCommandTest):
    def test_not_a_number_is_passed_to_the_module_and_reads_as_zero(self):
        # Both value routines turn NaN into 0, so the picture is the one at 0.
        for raw, name in (("nan", "nan.png"), ("0", "zero.png"), ("16000", "other.png")):
            self.assertEqual(self.run_host("render", GAUGE_FILE, "--raw", raw, "-o", self.path(name))[0], 0, raw)
        nan = read_rgba(self.path("nan.png"))[2]
        self.assertEqual(nan, read_rgba(self.path("zero.png"))[2])
        self.assertNotEqual(nan, read_rgba(self.path("other.png"))[2])

    def test_scale_sweep_and_sheet_write_their_pictures(self):
        self.assertEqual(self.run_host("render", GAUGE_FILE, "--percent", "97.5", "--scale", "2",
                                       "--base", "0x20000000", "-o", self.path("big.png"))[0], 0)
        width, height, _ = read_rgba(self.path("big.png"))
        self.assertEqual((width, height), (2 * WIDTH, 2 * HEIGHT))

        self.assertEqual(self.run_host("sweep", GAUGE_FILE, "-o", self.path("sweep.png"))[0], 0)
        found = chunks(read(self.path("sweep.png")))
        self.assertGreater(len(found), 2)
        self.assertEqual(found[1][0], "acTL")
        self.assertGreater(struct.unpack(">I", found[1][1][:4])[0], 100)  # frames: a smooth sweep

        self.assertEqual(self.run_host("sweep", GAUGE_FILE, "--sheet", "-o", self.path("sheet.png"))[0], 0)
        width, height, _ = read_rgba(self.path("sheet.png"))
        self.assertGreater(width, 4 * WIDTH)  # four gauges to a row, three rows
        self.assertGreater(height, 3 * HEIGHT)
        self.assertLess(height, 4 * HEIGHT)


    def test_black_in_any_palette_entry_is_drawn_transparent(self):
        # The face's and the main needle's transparent pixels moved from
        # entry 0 to another black entry, and entry 0 made magenta: every
        # picture must come out as from the module itself.
        m = PatchedModule(GAUGE_FILE)
        for number in (4096, 8192):
            b = m.bitmap(number)
            used = {b[p] for p in b.points()}
            entry = max(set(range(256)) - used)
            b.set_colour(entry, (0, 0, 0))
            for p in b.points():
                if b[p] == 0:
                    b[p] = entry
            b.set_colour(0, (255, 0, 255))
        moved = m.write(self.dir, "moved.gau")

        def pictures(module, name):
            self.assertEqual(self.run_host("render", module, "--raw", "15990", "-o", self.path(name + ".png"))[0], 0)
            self.assertEqual(self.run_host("sweep", module, "--sheet", "-o", self.path(name + "-sheet.png"))[0], 0)
            self.assertEqual(self.run_host("page", module, "-o", self.path(name + ".html"))[0], 0)
            with open(self.path(name + ".html")) as f:
                config = json.loads(re.search(r'id="gauge-data">(.*?)</script>', f.read()).group(1))
            digest = lambda data: hashlib.sha256(data).hexdigest()
            return (digest(read(self.path(name + ".png"))), digest(read(self.path(name + "-sheet.png"))),
                    digest(config["gauges"][0]["face"].encode()), [digest(n["picture"].encode()) for n in config["needles"]])

        shipped, patched = pictures(GAUGE_FILE, "shipped"), pictures(moved, "moved")
        for what, a, b in zip(("render", "sheet", "page's face", "page's needles"), shipped, patched):
            self.assertEqual(a, b, what)


class DestinationTest(PictureCommandTest):
    def test_output_never_replaces_the_module_a_node_or_a_link(self):
        module = self.path("module.gau")
        shutil.copyfile(GAUGE_FILE, module)
        original = read(module)
        # The module under another name, through a hard link and a symlink.
        os.link(module, self.path("same.png"))
        os.symlink("module.gau", self.path("alias.png"))
        for name in ("same.png", "alias.png"):
            with self.subTest(name):
                status, err = self.run_host("render", module, "--raw", "1", "-o", self.path(name))
                self.assertEqual(status, 1, err)
                self.assertIn("it is the module being read", err)
                self.assertEqual(read(module), original)

        # A symlink to a picture is followed: the link stays, its target is replaced.
        with open(self.path("real.png"), "w") as f:
            f.write("old")
        os.symlink("real.png", self.path("link.png"))
        self.assertEqual(self.run_host("render", GAUGE_FILE, "--raw", "1", "-o", self.path("link.png"))[0], 0)
        self.assertTrue(os.path.islink(self.path("link.png")))
        self.assertEqual(chunks(read(self.path("real.png")))[0][0], "IHDR")

        # A character device is written through, not replaced.
        self.assertEqual(self.run_host("render", GAUGE_FILE, "--raw", "1", "-o", "/dev/null")[0], 0)
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    def test_a_fifo_receives_the_picture(self):
        fifo = self.path("pipe.png")
        os.mkfifo(fifo, 0o600)
        received = []
        reader = threading.Thread(target=lambda: received.append(read(fifo)))
        reader.start()
        status, err = self.run_host("render", GAUGE_FILE, "--raw", "1", "-o", fifo)
        if reader.is_alive():  # gaugehost may never have opened the FIFO: end the reader's wait
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:  # the reader had just finished
                pass
        reader.join()
        self.assertEqual(status, 0, err)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(decode(received[0])[0], WIDTH)

    def test_the_page_takes_output_in_its_long_form_too(self):
        self.assertEqual(self.run_host("page", GAUGE_FILE, "--output", self.path("long.html"))[0], 0)
        self.assertEqual(self.run_host("page", GAUGE_FILE, "-o", self.path("short.html"))[0], 0)
        self.assertEqual(read(self.path("long.html")), read(self.path("short.html")))

    def test_dash_writes_to_standard_output_and_new_files_follow_the_umask(self):
        self.assertEqual(self.run_host("render", GAUGE_FILE, "--raw", "1", "-o", "-",
                                       stdout=self.path("stdout.bin"))[0], 0)
        self.assertEqual(read_rgba(self.path("stdout.bin"))[1], HEIGHT)

        self.assertEqual(self.run_host("render", GAUGE_FILE, "--raw", "1", "-o", self.path("private.png"),
                                       umask=0o027)[0], 0)
        self.assertEqual(os.stat(self.path("private.png")).st_mode & 0o777, 0o640)


class RefusedDestinationTest(PictureCommandTest):
    """Targets cp would refuse, and limits that stop a write halfway: each
    refused in one line, the target as it was, nothing left beside it."""

    NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    # No /proc: an unnamed temporary file cannot be given a name, so the
    # host falls back to a named one.
    NO_PROC = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs none /proc && exec "$@"', "sh"]

    # The shipped gauge's range given, as the build gives it: the search would note its vernier.
    VALUES = {"render": ["--raw", "1"], "sweep": ["--range", "135=0:18022.4"], "page": ["--range", "135=0:18022.4"]}

    def attempt(self, prefix, command, target, limit_size=False, host=GAUGEHOST, module=GAUGE_FILE):
        args = [*prefix, host, command, module, "-o", target] + self.VALUES[command]
        limit = (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (20_000, 20_000))) if limit_size else None
        done = limits.run(args, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit)
        return done.returncode, done.stderr.decode()

    def test_each_refusal_names_its_cause_and_changes_nothing(self):
        os.chmod(self.dir, 0o777)  # the folder is anyone's to write in: the file's own mode must decide
        # The unprivileged user runs a copy of the program on a copy of the module: the
        # checkout itself may lie in a folder only root may enter.
        shared = tempfile.mkdtemp(prefix="picture_cli_shared_")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o755)
        nobody_host, nobody_module = os.path.join(shared, "gaugehost"), os.path.join(shared, "module.gau")
        shutil.copy(GAUGEHOST, nobody_host)
        shutil.copy(GAUGE_FILE, nobody_module)
        os.chmod(nobody_host, 0o755)
        os.chmod(nobody_module, 0o644)
        with open(self.path("readonly.png"), "w") as f:
            f.write("kept")
        os.chmod(self.path("readonly.png"), 0o444)
        os.symlink("nowhere.png", self.path("dangling.png"))
        cases = [  # (name, prefix, command, target, limit the file size, phrase)
            ("a file the user may not write", self.NOBODY, "render", "readonly.png", False,
             "cannot write readonly.png: Permission denied"),
            ("a dangling symlink", [], "render", "dangling.png", False,
             "not writing through dangling symlink dangling.png"),
            ("a file-size limit", [], "page", "big.html", True, "cannot write big.html: File too large"),
            ("a file-size limit, named temporary", self.NO_PROC, "page", "big.html", True,
             "cannot write big.html: File too large"),
        ]
        before = self.files()
        for name, prefix, command, target, limit_size, phrase in cases:
            with self.subTest(name):
                copies = {"host": nobody_host, "module": nobody_module} if prefix is self.NOBODY else {}
                status, err = self.attempt(prefix, command, target, limit_size, **copies)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, f"gaugehost {command}: {phrase}\n")
                self.assertEqual(self.files(), before)
        self.assertEqual(read(self.path("readonly.png")), b"kept")
        self.assertFalse(os.path.exists(self.path("nowhere.png")))

    def run_in(self, folder, *args, prefix=()):
        done = limits.run([*prefix, GAUGEHOST, *args], cwd=folder, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
        return done.returncode, done.stderr.decode()

    def test_a_name_as_long_as_the_folder_allows_is_written_either_way(self):
        name = "p" * 251 + ".png"  # 255 bytes, the most a name may have here
        for how, prefix in (("unnamed temporary", []), ("named temporary", self.NO_PROC)):
            with self.subTest(how):
                status, err = self.run_in(self.dir, "render", GAUGE_FILE, "--raw", "1", "-o", name, prefix=prefix)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.files(), [name])
                self.assertEqual(decode(read(self.path(name)))[0], WIDTH)
                os.remove(self.path(name))

    def test_binary_and_pages_are_not_written_to_a_terminal(self):
        for command in ("render", "sweep", "page"):
            with self.subTest(command):
                controller, terminal = pty.openpty()
                try:
                    done = limits.run([GAUGEHOST, command, GAUGE_FILE, "-o", "-"] + self.VALUES[command],
                                      stdout=terminal, stderr=subprocess.PIPE)
                    os.set_blocking(controller, False)
                    try:
                        shown = os.read(controller, 1 << 16)
                    except BlockingIOError:
                        shown = b""
                finally:
                    os.close(controller)
                    os.close(terminal)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), f"gaugehost {command}: refusing to write to standard output: "
                                                       "it is a terminal (redirect it, or name a file to write)\n")
                self.assertEqual(shown, b"")


if __name__ == "__main__":
    unittest.main()
