#!/usr/bin/python3
"""Packs the release zip for Windows users: the gauge, its preview page and
picture, a README.txt with CRLF line ends and SHA256SUMS. The same inputs
always give the same bytes: fixed entry order, timestamps and permissions.
The gauge's name and version are read from the module, whatever its file is
called."""
import argparse
import hashlib
import io
import os
import re
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATE = os.path.join(ROOT, "release", "README.txt.in")
# Every entry's time stamp: the earliest a zip file can hold.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
READING_ROWS = [("0", "stopped"), ("8192", "50 %"), ("15990", "97.6 %"), ("16384", "100 %"),
                ("17367.04", "106 %, the red limit"), ("20000", "122 %, past the red limit"),
                ("-1", "negative"), ("nan", "not a number"), ("inf", "infinity")]


class Failure(Exception):
    pass


def run(gaugehost, *args):
    result = subprocess.run([gaugehost, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(result.stderr.strip().splitlines()[-1] if result.stderr.strip() else
                      f"gaugehost {args[0]} failed")
    return result.stdout


def name_and_version(gaugehost, gau):
    """The module's export directory name less .gau, and its ProductVersion."""
    listing = run(gaugehost, "inspect", gau)
    name = re.search(r'^export directory name "(.+)\.gau"$', listing, re.M)
    if not name:
        raise Failure(f"{gau} has no export directory name ending in .gau")
    version = re.search(r"^\s*ProductVersion:\s+(\S+)$", listing, re.M)
    if not version:
        raise Failure(f"{gau} has no ProductVersion string")
    return name.group(1), version.group(1)


def reading_table(gaugehost, gau):
    header = ("Raw", "Engine speed", "Main needle", "Sub-dial")
    rows = [header]
    for raw, meaning in READING_ROWS:
        readings = {}
        for line in run(gaugehost, "read", gau, "--raw", raw).splitlines():
            found = re.search(r" needle (\d+) \(.*\): (\S+)$", line)
            if not found:
                raise Failure(f"gaugehost read printed an unexpected line: {line!r}")
            readings[found.group(1)] = found.group(2)
        rows.append((raw, meaning, readings["8192"], readings["8195"]))
    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    lines = ["  " + "   ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  " + "   ".join("-" * w for w in widths))
    return "\n".join(lines)


def readme(gaugehost, gau, name, version, gau_sha):
    with open(TEMPLATE, encoding="utf-8") as f:
        text = f.read()
    for key, value in (("@NAME@", name), ("@VERSION@", version),
                       ("@READINGS@", reading_table(gaugehost, gau)), ("@GAU_SHA256@", gau_sha)):
        text = text.replace(key, value)
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def entry(name):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # permissions below are Unix ones
    info.external_attr = 0o100644 << 16
    return info


def make_zip(gaugehost, writer, gau, page, preview, out):
    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError as err:
            raise Failure(f"cannot read {path}: {err.strerror}")

    gau_bytes = read(gau)
    gau_sha = hashlib.sha256(gau_bytes).hexdigest()
    gauge_name, version = name_and_version(gaugehost, gau)
    files = [(f"{gauge_name}.gau", gau_bytes), ("gauge.html", read(page)), ("preview.png", read(preview)),
             ("README.txt", readme(gaugehost, gau, gauge_name, version, gau_sha))]
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    folder = f"{gauge_name}-{version}"
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w") as archive:
        for name, data in files:
            archive.writestr(entry(f"{folder}/{name}"), data, compresslevel=9)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    # gaugehost's own output code writes the file: whole or not at all, as cp
    # would, and without a temporary name anyone could plant a link at.
    result = subprocess.run([writer, out], input=packed.getvalue(), capture_output=True)
    if result.returncode != 0:
        message = result.stderr.decode("utf-8", "replace").strip().splitlines()
        raise Failure(message[-1].removeprefix("write_output: ") if message else f"cannot write {out}")


class PrintVersion(argparse.Action):
    """--version: the project's version, asked of module/identity.cmake only
    when wanted (it runs cmake)."""

    def __call__(self, parser, *_):
        identity = os.path.join(ROOT, "module", "identity.cmake")
        try:
            result = subprocess.run(["cmake", "-P", identity, "version"], capture_output=True, text=True)
        except OSError as err:
            parser.exit(1, f"make_zip: cannot run cmake: {err.strerror}\n")
        if result.returncode != 0 or not result.stdout.strip():
            parser.exit(1, f"make_zip: cannot read the version from {identity}\n")
        print(f"make_zip {result.stdout.strip()}")  # to standard output, as argparse's own
        parser.exit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", nargs=0, action=PrintVersion,
                        help="show program's version number and exit")
    parser.add_argument("--gaugehost", required=True, help="the gaugehost program")
    parser.add_argument("--writer", required=True, help="the write_output program (build/release/write_output)")
    parser.add_argument("--gau", required=True, help="the built gauge module")
    parser.add_argument("--page", required=True, help="gauge.html from gaugehost page")
    parser.add_argument("--preview", required=True, help="preview.png from gaugehost render")
    parser.add_argument("-o", "--out", required=True, help="the zip to write")
    args = parser.parse_args()
    try:
        make_zip(args.gaugehost, args.writer, args.gau, args.page, args.preview, args.out)
    except (Failure, OSError) as err:
        print(f"make_zip: {err}".encode("ascii", "backslashreplace").decode(), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
