// A version resource: nested blocks of (length, value length, type, UTF-16
// key, value, children), each aligned to 4 bytes from the resource start.
#include <iterator>
#include <string>

#include "host/pe/hex.h"
#include "host/pe/pe_image.h"

namespace pe {
namespace {

// Checked against the first of the thirteen fixed fields after they are read.
constexpr std::uint32_t fixed_signature = 0xFEEF04BDu;
// Thirteen 32-bit fields, 13 × 4 = 52 bytes, which is the length the root block's value must have.
constexpr std::uint32_t fixed_size = 52;
// Three 16-bit fields: length, value length and type.
constexpr std::size_t version_block_header_size = 6;

// Rounds up to a multiple of 4, e.g. 13 → 16, while 16 stays 16.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Encodes one code point as 1 to 4 bytes, e.g. 0xE9 → 0xC3 0xA9. Callers pass at most 0x10FFFF,
// the largest value a surrogate pair yields, and replace lone surrogates first.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Offsets are byte offsets from the resource start. u16 and u32 do not bounds-check, so block
// checks each header against its limit before reading it.
class VersionReader {
 public:
  explicit VersionReader(std::span<const std::uint8_t> d) : d_(d) {}

  struct Block {
    std::size_t start = 0, end = 0;
    std::uint16_t value_length = 0, type = 0;
    std::string key;
    std::size_t value = 0, value_bytes = 0, children = 0;
  };

  // Parses one block and checks that it fits. For example, a block at 0 whose key has 11
  // characters uses 24 bytes for the key and its NUL starting at 6. The key ends at 30, the value
  // starts at align4(30) = 32, a 4-byte value puts the children at 36.
  Block block(std::size_t at, std::size_t limit) const {
    if (at + version_block_header_size > limit)
      throw Error("version: block header at offset " + hex(at) + " runs past its parent's end " + hex(limit));
    Block b;
    b.start = at;
    const std::size_t length = u16(at);
    b.value_length = u16(at + 2);
    b.type = u16(at + 4);
    // Eight bytes is the smallest length: the header plus a key NUL. Because every block is at
    // least this long, children always moves forward.
    if (length < version_block_header_size + 2 || at + length > limit)
      throw Error("version: block at offset " + hex(at) + " has length " + hex(length) + ", its parent ends at " +
                  hex(limit));
    b.end = at + length;
    std::size_t p = at + version_block_header_size;
    b.key = utf16(p, b.end, "key of the block at offset " + hex(at), true, &p);
    b.value = align4(p);
    // Type 1 marks a text value whose length counts UTF-16 units, so the byte count is doubled.
    b.value_bytes = b.type == 1 ? std::size_t{b.value_length} * 2 : b.value_length;
    if (b.value + b.value_bytes > b.end)
      throw Error("version: value of \"" + b.key + "\" at offset " + hex(b.value) + " (" + hex(b.value_bytes) +
                  " bytes) runs past the block end " + hex(b.end));
    b.children = align4(b.value + b.value_bytes);
    return b;
  }

  template <typename Visit>
  void children(const Block& parent, Visit visit) const {
    // Every child is bounded by the parent's end, and the next one starts at align4(child.end).
    for (std::size_t at = parent.children; at < parent.end;) {
      const Block child = block(at, parent.end);
      visit(child);
      at = align4(child.end);
    }
  }

  // UTF-16 text from `at` up to a NUL or `end`; a key must find its NUL.
  std::string utf16(std::size_t at, std::size_t end, const std::string& what, bool need_nul,
                    std::size_t* after = nullptr) const {
    std::string out;
    // Only whole 2-byte units before end are read; a trailing odd byte is ignored.
    for (; at + 2 <= end; at += 2) {
      std::uint32_t c = u16(at);
      if (c == 0) {
        // Reports the offset just past the NUL, which is where block aligns the value from.
        if (after) *after = at + 2;
        return out;
      }
      // Combines a high and a following low surrogate, e.g. 0xD83D 0xDE00 → 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600.
      if (c >= 0xD800 && c < 0xDC00 && at + 4 <= end && u16(at + 2) >= 0xDC00 && u16(at + 2) < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (u16(at + 2) - 0xDC00u);
        at += 2;
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      append_utf8(out, c);
    }
    // Values are called with need_nul false and return the text read up to end.
    if (need_nul) throw Error("version: unterminated " + what + " runs to " + hex(end));
    return out;
  }

  std::uint16_t u16(std::size_t o) const { return static_cast<std::uint16_t>(d_[o] | d_[o + 1] << 8); }
  std::uint32_t u32(std::size_t o) const {
    return d_[o] | d_[o + 1] << 8 | d_[o + 2] << 16 | static_cast<std::uint32_t>(d_[o + 3]) << 24;
  }

 private:
  std::span<const std::uint8_t> d_;
};

void expect_key(const VersionReader::Block& b, const char* key) {
  if (b.key != key)
    throw Error("version: block at offset " + hex(b.start) + " is \"" + b.key + "\", expected \"" + key + "\"");
}

}  // namespace

VersionInfo parse_version(std::span<const std::uint8_t> data) {
  const VersionReader r(data);
  const auto root = r.block(0, data.size());
  expect_key(root, "VS_VERSION_INFO");
  // This check also means the thirteen reads below stay inside the block, since block already
  // checked that value + value_bytes ≤ end.
  if (root.value_length != fixed_size)
    throw Error("version: fixed part is " + hex(root.value_length) + " bytes, expected " + hex(fixed_size));
  VersionInfo info;
  // The order must match the fields' order in the data, since entry i is read from value + 4 × i.
  std::uint32_t* fixed[] = {&info.signature,
                            &info.struct_version,
                            &info.file_version_ms,
                            &info.file_version_ls,
                            &info.product_version_ms,
                            &info.product_version_ls,
                            &info.flags_mask,
                            &info.flags,
                            &info.os,
                            &info.file_type,
                            &info.file_subtype,
                            &info.date_ms,
                            &info.date_ls};
  for (std::size_t i = 0; i < std::size(fixed); ++i) *fixed[i] = r.u32(root.value + 4 * i);
  if (info.signature != fixed_signature)
    throw Error("version: fixed part signature " + hex(info.signature) + " at offset " + hex(root.value) +
                ", expected " + hex(fixed_signature));

  // Only StringFileInfo and VarFileInfo may appear at the top level; any other key throws.
  r.children(root, [&](const VersionReader::Block& b) {
    if (b.key == "StringFileInfo") {
      int tables = 0;
      r.children(b, [&](const VersionReader::Block& table) {
        // A second table under StringFileInfo throws rather than overwriting string_table_key.
        if (++tables > 1)
          throw Error("version: second string table \"" + table.key + "\" at offset " + hex(table.start) +
                      ", expected one");
        info.string_table_key = table.key;
        r.children(table, [&](const VersionReader::Block& s) {
          info.strings.emplace_back(s.key, r.utf16(s.value, s.value + s.value_bytes, "value", false));
        });
      });
    } else if (b.key == "VarFileInfo") {
      r.children(b, [&](const VersionReader::Block& var) {
        expect_key(var, "Translation");
        // Each entry is two 16-bit values, so the byte count must divide by 4.
        if (var.value_bytes % 4 != 0)
          throw Error("version: Translation value is " + hex(var.value_bytes) + " bytes, not whole pairs");
        for (std::size_t at = var.value; at < var.value + var.value_bytes; at += 4)
          info.translations.emplace_back(r.u16(at), r.u16(at + 2));
      });
    } else {
      throw Error("version: unexpected block \"" + b.key + "\" at offset " + hex(b.start));
    }
  });
  return info;
}

}  // namespace pe
