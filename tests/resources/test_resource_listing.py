"""gaugehost's listing of resources, on copies of the built module given a
new resource directory after their own resources: the module's pictures and
version block behind hundreds of other resources, a resource whose size
cannot be read, and hostile directories (a loop, billions of entries
claimed). The directories are written here with struct and read back with
pefile."""
import json
import os
import struct
import sys
import tempfile
import unittest

import pefile

import limits

GAUGEHOST = sys.argv.pop(1)
GAU = os.environ["GAUGE_FILE"]
RT_BITMAP, RT_RCDATA, RT_VERSION = 2, 10, 16
FILLERS = 300
SUBDIRECTORY = 0x80000000


def align(n, to):
    return (n + to - 1) // to * to


def table(entries, named=0):
    """A resource table: header, then (id, target) entries."""
    out = struct.pack("<IIHHHH", 0, 0, 0, 0, named, len(entries) - named)
    return out + b"".join(struct.pack("<II", i, t) for i, t in entries)


def tree(items, rva):
    """A three-level directory of `items` [(type, id, language, data rva,
    size)], sorted as a compiler writes it, for a section at `rva`."""
    types = {}
    for t, i, lang, at, size in sorted(items):
        types.setdefault(t, {}).setdefault(i, []).append((lang, at, size))
    # Offsets: root, then each type's id table, then each id's language
    # table, then the data entries.
    sizes = [16 + 8 * len(types)]
    sizes += [16 + 8 * len(ids) for ids in types.values()]
    sizes += [16 + 8 * len(langs) for ids in types.values() for langs in ids.values()]
    data_at = sum(sizes)
    offsets, at = [], 0
    for s in sizes:
        offsets.append(at)
        at += s
    id_tables = iter(offsets[1:1 + len(types)])
    lang_tables = iter(offsets[1 + len(types):])
    root, body, data = [], b"", b""
    id_blobs, lang_blobs = [], []
    for t, ids in types.items():
        root.append((t, SUBDIRECTORY | next(id_tables)))
        id_entries = []
        for i, langs in ids.items():
            id_entries.append((i, SUBDIRECTORY | next(lang_tables)))
            lang_entries = []
            for lang, at, size in langs:
                lang_entries.append((lang, data_at + len(data)))
                data += struct.pack("<IIII", at, size, 0, 0)
            lang_blobs.append(table(lang_entries))
        id_blobs.append(table(id_entries))
    body = table(root) + b"".join(id_blobs) + b"".join(lang_blobs)
    assert len(body) == data_at
    return body + data


class Module:
    """A copy of the built module whose resource directory is a new one, put
    at `rva`: past the data of its last section (.rsrc), which grows to hold it."""

    def __init__(self):
        self.pe = pefile.PE(GAU)
        self.originals = [(t.id, n.id, lang.id, lang.data.struct.OffsetToData, lang.data.struct.Size)
                          for t in self.pe.DIRECTORY_ENTRY_RESOURCE.entries for n in t.directory.entries
                          for lang in n.directory.entries]
        last = self.pe.sections[-1]
        self.rva = last.VirtualAddress + last.SizeOfRawData

    def version(self):
        [(at, size)] = [(at, size) for t, _, _, at, size in self.originals if t == RT_VERSION]
        return self.pe.get_data(at, size)

    def write(self, path, section, directory_size):
        pe, last = self.pe, self.pe.sections[-1]
        data = bytearray(open(GAU, "rb").read())
        assert last.PointerToRawData + last.SizeOfRawData == len(data)
        virtual_size = last.SizeOfRawData + len(section)
        header = last.get_file_offset()
        data[header + 8:header + 20] = struct.pack("<III", virtual_size, last.VirtualAddress,
                                                   align(virtual_size, pe.OPTIONAL_HEADER.FileAlignment))
        optional = pe.OPTIONAL_HEADER.get_file_offset()
        size_of_image = align(last.VirtualAddress + virtual_size, pe.OPTIONAL_HEADER.SectionAlignment)
        data[optional + 56:optional + 60] = struct.pack("<I", size_of_image)
        data[optional + 96 + 16:optional + 96 + 24] = struct.pack("<II", self.rva, directory_size)
        data += section.ljust(align(len(section), pe.OPTIONAL_HEADER.FileAlignment), b"\0")
        with open(path, "wb") as f:
            f.write(data)
        return path


def behind_fillers(module, version):
    """The module's pictures, 300 one-byte resources, then `version`: the
    version block is the 304th resource in directory order."""
    rva = module.rva
    items = [(t, i, lang, at, size) for t, i, lang, at, size in module.originals if t != RT_VERSION]
    blobs = b"x"
    items += [(RT_RCDATA, n, 0x409, None, 1) for n in range(1, FILLERS + 1)]
    items.append((RT_VERSION, 1, 0x409, None, len(version)))
    # Lay the directory out once to learn where the data goes after it.
    size = len(tree([(t, i, lang, 0, s) for t, i, lang, _, s in items], rva))
    fillers_at, version_at = rva + size, rva + size + 4
    items = [(t, i, lang, at if at is not None else (version_at if t == RT_VERSION else fillers_at), s)
             for t, i, lang, at, s in items]
    directory = tree(items, rva)
    return directory + blobs.ljust(4, b"\0") + version, len(directory)


def run(*args):
    return limits.run([GAUGEHOST, *args], capture_output=True, text=True)


class ResourceListing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.module = Module()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def inspect(self, path, status=0):
        """The document; a module with problems exits 1, still printing it."""
        r = run("inspect", "--json", path)
        self.assertEqual(r.returncode, status, r.stderr)
        return json.loads(r.stdout)

    def write(self, name, section, directory_size):
        path = self.module.write(os.path.join(self.dir.name, name), section, directory_size)
        pefile.PE(path)  # the fixture itself is well formed where meant to be
        return path

    def test_a_version_block_behind_300_resources_is_read(self):
        path = self.write("behind.gau", *behind_fillers(self.module, self.module.version()))
        pe = pefile.PE(path)
        listed = [(t.id, n.id) for t in pe.DIRECTORY_ENTRY_RESOURCE.entries for n in t.directory.entries]
        self.assertEqual(len(listed), 3 + FILLERS + 1)
        self.assertEqual(listed[-1], (RT_VERSION, 1))
        doc = self.inspect(path)
        self.assertEqual(len(doc["resources"]), len(listed))
        for entry, (t, n) in zip(doc["resources"], listed):
            self.assertEqual((entry["type"], entry["id"]), (t, n))
            self.assertIsInstance(entry["size"], int)
        self.assertEqual(doc["resources"][-1]["size"], len(self.module.version()))
        self.assertEqual(doc["version"], self.inspect(GAU)["version"])
        self.assertEqual(doc["problems"], [])
        self.assertEqual(run("check", path).returncode, 0)

    def test_a_malformed_version_block_behind_300_resources_is_a_finding(self):
        version = bytearray(self.module.version())
        version[6:8] = b"W\0"  # the root key is no longer VS_VERSION_INFO
        path = self.write("malformed.gau", *behind_fillers(self.module, bytes(version)))
        doc = self.inspect(path, 1)
        self.assertIsNone(doc["version"])
        self.assertEqual([p["id"] for p in doc["problems"]], ["records.version"])
        r = run("check", "--json", path)
        self.assertEqual(r.returncode, 1, r.stderr)
        findings = json.loads(r.stdout)["findings"]
        self.assertIn(("records.version", "error"), [(f["id"], f["severity"]) for f in findings])

    def test_a_resource_whose_size_cannot_be_read_is_a_problem_not_a_null(self):
        section, size = behind_fillers(self.module, self.module.version())
        # The last data entry (the version block's) lies past the directory's end.
        doc = self.inspect(self.write("short.gau", section, size - 1), 1)
        self.assertEqual(len(doc["resources"]), 3 + FILLERS)
        self.assertNotIn(None, [entry["size"] for entry in doc["resources"]])
        self.assertIsNone(doc["version"])
        [problem] = doc["problems"]
        self.assertEqual(problem["id"], "records.resources")
        self.assertIn("resource 16/1/1033: data entry at offset", problem["message"])
        self.assertIn("its size cannot be read", problem["message"])

    def test_hostile_directories_end_the_walk_with_a_problem(self):
        """Each stops the walk at once: read whole, the second claims
        65,535 tables of 131,070 entries each, 8.6 billion in all."""
        root_entries = 0xFFFF
        tables_at = 16 + 8 * root_entries
        # Root entry i leads to a table at tables_at + 8 i; the tables overlap,
        # each header reading 65,535 named and 65,535 numbered entries.
        claims = table([(1, SUBDIRECTORY | (tables_at + 8 * i)) for i in range(root_entries)])
        claims += struct.pack("<II", 0x80000001, 0xFFFFFFFF) * (root_entries + 2 + 2 * 0xFFFF)
        loop = table([(RT_BITMAP, SUBDIRECTORY)])  # the root again
        cases = {"loop": (loop, "resource directory loop: table at offset 0x0 is reached twice"),
                 "claims": (claims, "resource directory passes the budget of 1048576 bytes walked")}
        for name, (section, message) in cases.items():
            with self.subTest(name):
                path = self.module.write(os.path.join(self.dir.name, name + ".gau"), section, len(section))
                doc = self.inspect(path, 1)
                self.assertEqual(doc["resources"], [])
                self.assertEqual(doc["problems"][0]["id"], "records.resources")
                self.assertIn(message, doc["problems"][0]["message"])
                r = run("check", "--json", path)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("records.resources", [f["id"] for f in json.loads(r.stdout)["findings"]])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
