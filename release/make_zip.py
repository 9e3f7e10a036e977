#!/usr/bin/python3
"""Packs the release zip for Windows users: the gauge, its preview page and
picture, a README.txt with CRLF line ends and SHA256SUMS. The same inputs
always give the same bytes: fixed entry order, timestamps and permissions."""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import zipfile

GAU_NAME = "Quarn_Zr80.gas_producer.gau"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.txt.in")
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


def product_version(gaugehost, gau):
    found = re.search(r"^\s*ProductVersion: (\S+)$", run(gaugehost, "inspect", gau), re.M)
    if not found:
        raise Failure(f"{gau} has no ProductVersion string")
    return found.group(1)


def reading_table(gaugehost, gau):
    header = ("Raw", "Engine speed", "Main needle", "Sub-dial")
    rows = [header]
    for raw, meaning in READING_ROWS:
        readings = {}
        for line in run(gaugehost, "read", gau, "--raw", raw).splitlines():
            name, value = line.rsplit(": ", 1)
            readings[name.rsplit(" ", 1)[1]] = value
        rows.append((raw, meaning, readings["8192"], readings["8195"]))
    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    lines = ["  " + "   ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  " + "   ".join("-" * w for w in widths))
    return "\n".join(lines)


def readme(gaugehost, gau, version, gau_sha):
    with open(TEMPLATE, encoding="utf-8") as f:
        text = f.read()
    for key, value in (("@VERSION@", version), ("@READINGS@", reading_table(gaugehost, gau)),
                       ("@GAU_SHA256@", gau_sha)):
        text = text.replace(key, value)
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def entry(name):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # permissions below are Unix ones
    info.external_attr = 0o100644 << 16
    return info


def make_zip(gaugehost, gau, page, preview, out):
    def read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError as err:
            raise Failure(f"cannot read {path}: {err.strerror}")

    gau_bytes = read(gau)
    gau_sha = hashlib.sha256(gau_bytes).hexdigest()
    version = product_version(gaugehost, gau)
    files = [(GAU_NAME, gau_bytes), ("gauge.html", read(page)), ("preview.png", read(preview)),
             ("README.txt", readme(gaugehost, gau, version, gau_sha))]
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    folder = f"Quarn_Zr80.gas_producer-{version}"
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    temporary = out + ".part"
    try:
        with zipfile.ZipFile(temporary, "w") as archive:
            for name, data in files:
                archive.writestr(entry(f"{folder}/{name}"), data, compresslevel=9)
        os.replace(temporary, out)
    except OSError as err:
        raise Failure(f"cannot write {out}: {err.strerror}")
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="version", version="make_zip 1.0.0")
    parser.add_argument("--gaugehost", required=True, help="the gaugehost program")
    parser.add_argument("--gau", required=True, help="the built gauge module")
    parser.add_argument("--page", required=True, help="gauge.html from gaugehost page")
    parser.add_argument("--preview", required=True, help="preview.png from gaugehost render")
    parser.add_argument("-o", "--out", required=True, help="the zip to write")
    args = parser.parse_args()
    try:
        make_zip(args.gaugehost, args.gau, args.page, args.preview, args.out)
    except (Failure, OSError) as err:
        print(f"make_zip: {err}".encode("ascii", "backslashreplace").decode(), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
