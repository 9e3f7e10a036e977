// The printf family held to msvcrt.dll as Wine runs it: every row of
// tests/wine/printf/table.txt (written there by tests/wine/printf/regenerate
// from Wine's own output) formatted by the host's engine, narrow and wide.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "host/winproc/printf_engine.h"

namespace {

// "-" stands for no bytes; otherwise each pair of hex digits is one byte, so "4142" gives {0x41,
// 0x42} and an odd last digit is dropped.
std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  if (text == "-") return bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

// Strings at addresses of their own, each followed by zeros; %n's int at one more.
struct Memory : winproc::PrintfMemory {
  std::map<std::uint32_t, std::vector<std::uint8_t>> blocks;
  // Each string gets its own 64 KiB slot from 0x10000 up, clear of count_at at 0x9000.
  std::uint32_t next = 0x10000;
  // Left at this value if %n never stores, and compared with the row's expected %n column either
  // way.
  std::int32_t count = 0x7FFFFFFF;
  static constexpr std::uint32_t count_at = 0x9000;

  std::uint32_t add(std::vector<std::uint8_t> bytes) {
    // Four zero bytes end the text as a narrow or a wide string.
    bytes.resize(bytes.size() + 4);
    blocks[next] = bytes;
    next += 0x10000;
    return next - 0x10000;
  }
  const std::vector<std::uint8_t>& at(std::uint32_t address) {
    // Steps back from upper_bound to the block starting at or below the address; an address before
    // every block or past its block's end throws, so any read outside a string fails the test.
    auto b = blocks.upper_bound(address);
    if (b == blocks.begin() || (--b, address - b->first >= b->second.size()))
      throw std::runtime_error("read of unmapped " + std::to_string(address));
    return b->second;
  }
  std::string narrow(std::uint32_t address, std::size_t limit) override {
    const auto& b = at(address);
    std::string s;
    std::uint32_t start = std::prev(blocks.upper_bound(address))->first;
    // Stops at a zero byte, the end of the block, or limit characters, whichever comes first.
    for (std::size_t i = address - start; i < b.size() && b[i] && s.size() < limit; ++i) s += static_cast<char>(b[i]);
    return s;
  }
  std::u16string wide(std::uint32_t address, std::size_t limit) override {
    const auto& b = at(address);
    std::uint32_t start = std::prev(blocks.upper_bound(address))->first;
    std::u16string s;
    // Reads little-endian 16-bit units and stops at a zero pair.
    for (std::size_t i = address - start; i + 1 < b.size() && (b[i] || b[i + 1]) && s.size() < limit; i += 2)
      s += static_cast<char16_t>(b[i] | b[i + 1] << 8);
    return s;
  }
  void store_count(std::uint32_t address, std::int32_t value) override {
    // Only the address the tokens hand out for "n" is accepted.
    if (address != count_at) throw std::runtime_error("%n through a wrong address");
    count = value;
  }
};

struct Words : winproc::PrintfArguments {
  std::vector<std::uint32_t> words;
  std::size_t next = 0;
  // Reads past the supplied words return 0xDEADBEEF, so an over-read shows in the text instead of
  // failing here.
  std::uint32_t next_word() override { return next < words.size() ? words[next++] : 0xDEADBEEF; }
};

struct Row {
  std::string written, format_hex, tokens;
  std::string expected[2][3];  // narrow, wide: count, text hex, %n int
};

std::vector<Row> table() {
  std::ifstream in(SOURCE_ROOT "/tests/wine/printf/table.txt");
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 10) throw std::runtime_error("bad table row: " + line);
    // A row has ten tab-separated fields; written joins the first two with two spaces for
    // messages.
    Row r{f[0] + "  " + f[1], f[2], f[3], {{f[4], f[5], f[6]}, {f[7], f[8], f[9]}}};
    rows.push_back(r);
  }
  return rows;
}

std::string hex_of(const std::u16string& text, bool wide) {
  std::string out;
  char b[8];
  for (char16_t c : text) {
    // Narrow text gives one byte per character, its low byte; wide gives low then high byte,
    // matching the table's hex.
    std::snprintf(b, sizeof b, wide ? "%02x%02x" : "%02x", c & 0xFF, c >> 8);
    out += b;
  }
  return out.empty() ? "-" : out;
}

TEST(CrtPrintf, EveryRowPrintsAsWinesMsvcrtDoes) {
  const std::vector<Row> rows = table();
  ASSERT_GT(rows.size(), 100u);
  for (const Row& row : rows) {
    for (int wide = 0; wide < 2; ++wide) {
      Memory memory;
      Words words;
      std::stringstream tokens(row.tokens == "-" ? "" : row.tokens);
      // "n" passes the %n address, a token starting with 'w' passes the hex word after its
      // two-character prefix, and any other token's hex after its prefix becomes a string whose
      // address is passed.
      for (std::string t; tokens >> t;) {
        if (t == "n")
          words.words.push_back(Memory::count_at);
        else if (t[0] == 'w')
          words.words.push_back(static_cast<std::uint32_t>(std::stoul(t.substr(2), nullptr, 16)));
        else
          words.words.push_back(memory.add(unhex(t.substr(2))));
      }
      std::u16string format;
      // Each format byte becomes one UTF-16 unit, so both families format the same text.
      for (std::uint8_t b : unhex(row.format_hex)) format += static_cast<char16_t>(b);
      const winproc::PrintfResult r = winproc::format_printf(format, wide, words, memory, 1 << 20);
      // A failed format is counted as -1, as the table records msvcrt's return.
      const std::string count = r.failed ? "-1" : std::to_string(r.text.size());
      const std::string family = wide ? "wide" : "narrow";
      EXPECT_EQ(count, row.expected[wide][0]) << family << ": " << row.written;
      std::string shown;
      // Printable bytes as themselves and others as '.', for the failure message only.
      for (std::uint8_t b : unhex(row.expected[wide][1])) shown += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      EXPECT_EQ(hex_of(r.text, wide), row.expected[wide][1]) << family << ": " << row.written << "\nexpected " << shown;
      EXPECT_EQ(std::to_string(memory.count), row.expected[wide][2]) << family << ": " << row.written;
    }
  }
}

// Windows would print a billion blanks; the engine stops at its limit, and
// reads no more of a string than the precision lets it print.
TEST(CrtPrintf, HugeWidthsStopAtTheLimitAndPrecisionsBoundReads) {
  Memory memory;
  Words words;
  words.words = {7};
  // A width of 999999999 passes the 1 MiB limit before any padding is kept.
  EXPECT_THROW(winproc::format_printf(u"%999999999d", false, words, memory, 1 << 20), winproc::PrintfTooLong);
  words = {};
  // The width word is negative as an int; its magnitude, a left-justified width, still passes the
  // limit.
  words.words = {1u << 31 | 5, 9};
  EXPECT_THROW(winproc::format_printf(u"%*d", false, words, memory, 1 << 20), winproc::PrintfTooLong);
  words = {};
  words.words = {0x12345678};  // no string there: a read would throw
  // With precision 0 nothing of the string is printed, so the unmapped address must never be read.
  EXPECT_EQ(winproc::format_printf(u"[%.0s]", false, words, memory, 64).text, u"[]");
  words = {};
  words.words = {1};
  // A width of 100 passes a limit of 64.
  EXPECT_THROW(winproc::format_printf(u"%0100d", false, words, memory, 64), winproc::PrintfTooLong);
}

}  // namespace
