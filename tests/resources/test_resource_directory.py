"""The built module's resource directory and version block, read with pefile
and parsed field by field here."""
import struct
import unittest

from gauge_resources import LANG_EN_US, RT_BITMAP, RT_VERSION, resources


def version_node(data, at):
    """(key, value bytes, is_text, children) of the version-block node at `at`."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[value_at:value_at + value_size]
    children, child = [], (value_at + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, is_text, children


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


class ResourceDirectoryTest(unittest.TestCase):
    def test_exactly_the_pictures_and_the_version_block_in_us_english(self):
        found = resources()
        self.assertEqual(sorted(found), [(RT_BITMAP, 4096), (RT_BITMAP, 8192), (RT_BITMAP, 8195),
                                         (RT_VERSION, 1)])
        self.assertNotIn((RT_BITMAP, 8193), found)
        for key, entries in found.items():
            self.assertEqual([lang for lang, _ in entries], [LANG_EN_US], key)


class VersionBlockTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        (_, data), = resources()[(RT_VERSION, 1)]
        cls.root = version_node(data, 0)

    def test_fixed_part(self):
        key, value, _, _ = self.root
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(len(value), 52)
        fields = struct.unpack("<13I", value)
        self.assertEqual(fields, (
            0xFEEF04BD, 0x10000,
            0x10000, 0, 0x10000, 0,  # file and product version 1.0.0.0
            0x3F, 0, 0x10004, 2, 0, 0, 0))

    def test_string_table_holds_the_six_keys_in_order(self):
        children = {c[0]: c for c in self.root[3]}
        self.assertEqual([c[0] for c in self.root[3]], ["StringFileInfo", "VarFileInfo"])
        tables = children["StringFileInfo"][3]
        self.assertEqual([t[0] for t in tables], ["040904b0"])
        strings = [(k, text(v)) for k, v, is_text, _ in tables[0][3] if is_text]
        self.assertEqual(len(strings), len(tables[0][3]), "every entry is text")
        self.assertEqual([k for k, _ in strings], ["CompanyName", "FileDescription", "FileVersion",
                                                  "LegalCopyright", "ProductName", "ProductVersion"])
        values = dict(strings)
        self.assertEqual(values["FileDescription"], "Flight Simulator Gauge")
        self.assertEqual(values["FileVersion"], "1.0.0")
        self.assertEqual(values["ProductName"], "Zr-14 gas producer gauge")
        self.assertEqual(values["ProductVersion"], "1.0.0")
        self.assertTrue(values["CompanyName"])
        self.assertTrue(values["LegalCopyright"])

    def test_translation_is_us_english_unicode(self):
        var_info = next(c for c in self.root[3] if c[0] == "VarFileInfo")
        (key, value, is_text, _), = var_info[3]
        self.assertEqual((key, is_text), ("Translation", 0))
        self.assertEqual(struct.unpack("<HH", value), (0x0409, 1200))


if __name__ == "__main__":
    unittest.main(argv=[__file__])
