"""Prints the panel host's expected report for one run.

expected.txt holds the report at the preferred base. For the relocated run
only the base line differs. Each line "bitmap N digest of its file" becomes
the FNV-1a digest of that bitmap's file under resources/ minus its 14-byte
file header, which is the resource's data; the file is found through the
resource script's BITMAP lines and the resource numbers' header.

Usage: expected_report.py EXPECTED RESOURCES_DIR preferred|relocated
"""
import os
import re
import sys


def resource_numbers(resources):
    numbers = {}
    with open(os.path.join(resources, "resource_ids.h")) as f:
        for name, value in re.findall(r"^#define\s+(\w+)\s+(\d+)", f.read(), re.M):
            numbers[name] = int(value)
    return numbers


def bitmap_files(resources):
    numbers = resource_numbers(resources)
    files = {}
    with open(os.path.join(resources, "gauge.rc")) as f:
        for name, path in re.findall(r'^\s*(\w+)\s+BITMAP\s+"([^"]+)"', f.read(), re.M):
            number = numbers.get(name, int(name) if name.isdigit() else None)
            files[number] = os.path.join(resources, path)
    return files


def fnv1a(data):
    h = 0x811C9DC5
    for byte in data:
        h = ((h ^ byte) * 0x01000193) & 0xFFFFFFFF
    return h


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("preferred", "relocated"):
        sys.exit("usage: expected_report.py EXPECTED RESOURCES_DIR preferred|relocated")
    expected, resources, base = sys.argv[1:]
    files = bitmap_files(resources)
    with open(expected) as f:
        for line in f.read().splitlines():
            if line == "base: preferred":
                line = "base: " + base
            match = re.fullmatch(r"bitmap (\d+) digest of its file", line)
            if match:
                number = int(match.group(1))
                if number not in files:
                    line += " (no BITMAP line for it in gauge.rc)"
                else:
                    with open(files[number], "rb") as bmp:
                        line = "bitmap %d digest 0x%08x" % (number, fnv1a(bmp.read()[14:]))
            print(line)


if __name__ == "__main__":
    main()
