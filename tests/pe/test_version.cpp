// Version resources: a well-formed block read back, and every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/pe/pe_image.h"
#include "tests/pe/pe_builder.h"

namespace pe_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Returns an empty string when the block parses and the pe::Error message when it is refused;
// other exception types pass through to the test.
std::string version_error(const Bytes& data) {
  try {
    (void)pe::parse_version(data);
    return "";
  } catch (const pe::Error& e) {
    return e.what();
  }
}

TEST(PeVersion, ReadsBackWhatWasBuilt) {
  VersionPlan plan = sample_version();
  // Appending a second pair checks that every translation is read, in order.
  plan.translations.push_back({0x0407, 0x04E4});
  const pe::VersionInfo v = pe::parse_version(version_resource(plan));
  EXPECT_EQ(v.signature, 0xFEEF04BDu);
  EXPECT_EQ(v.os, 0x10004u);
  EXPECT_EQ(v.file_type, 2u);
  EXPECT_EQ(v.string_table_key, "040904b0");
  EXPECT_THAT(v.strings, ElementsAre(Pair("CompanyName", "Sample Works"), Pair("FileVersion", "1.0.0"),
                                     Pair("ProductName", "sample")));
  EXPECT_THAT(v.translations, ElementsAre(Pair(0x0409, 0x04B0), Pair(0x0407, 0x04E4)));
}

TEST(PeVersion, EmptyStringValueAndUtf16Text) {
  VersionPlan plan = sample_version();
  plan.strings = {{"Comments", ""}, {"ProductName", "x"}};
  Bytes data = version_resource(plan);
  // Turn the value "x" into U+00E9, which must come out as UTF-8.
  for (std::size_t i = 0; i + 2 < data.size(); ++i)
    if (data[i] == 'x' && data[i + 1] == 0 && data[i + 2] == 0) put16(data, i, 0x00E9);
  // The bytes 'x', 0, 0 are the UTF-16 unit for "x" plus the first byte of its terminator,
  // overwritten above. U+00E9 must come out as the UTF-8 bytes 0xC3 0xA9, and the empty Comments
  // value as an empty string.
  const pe::VersionInfo v = pe::parse_version(data);
  EXPECT_THAT(v.strings, ElementsAre(Pair("Comments", ""), Pair("ProductName", "\xC3\xA9")));
}

// Every strict prefix of the block, down to zero bytes, must produce an error.
TEST(PeVersion, EveryTruncationIsRefused) {
  const Bytes whole = version_resource(sample_version());
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_NE(version_error(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))), "") << n;
}

// Offsets in the sample's block: root header, key (32 bytes incl. NUL,
// then 2 of padding), fixed part at 40, StringFileInfo at 92.
constexpr std::size_t fixed_part = 40, string_file_info = 92;

TEST(PeVersion, StringValueMayEndExactlyAtItsBlock) {
  VersionPlan plan = sample_version();
  plan.strings = {{"K", "abc"}};  // "K\0" ends 4-aligned, so the value ends its block
  Bytes data = version_resource(plan);
  std::size_t string = 0;
  // A String block begins with three 16-bit fields (length, value length, type) before its UTF-16
  // key, so it starts 6 bytes before "K". The search begins at StringFileInfo, which skips the
  // root key.
  for (std::size_t i = string_file_info; i + 4 <= data.size(); ++i)
    if (data[i] == 'K' && data[i + 1] == 0 && data[i + 2] == 0) string = i - 6;
  // Zero means the key was not found, because no String block can start at offset 0.
  ASSERT_NE(string, 0u);
  EXPECT_EQ(version_error(data), "");
  // The value length was 4, for "abc" and its NUL; 5 reaches two bytes past the block end.
  put16(data, string + 2, 5);  // one character past the block
  EXPECT_THAT(version_error(data), HasSubstr("version: value of \"K\""));
  EXPECT_THAT(version_error(data), HasSubstr("runs past the block end"));
}

// Each refusal case has a label that names the test, an in-place corruption of the sample block,
// and a substring the error must contain.
struct BadVersion {
  const char* what;
  void (*corrupt)(Bytes&);
  const char* error;
};
// googletest prints each parameter by its label.
void PrintTo(const BadVersion& b, std::ostream* os) { *os << b.what; }

class PeVersionRefused : public ::testing::TestWithParam<BadVersion> {};

TEST_P(PeVersionRefused, WithOneLineMessage) {
  Bytes data = version_resource(sample_version());
  GetParam().corrupt(data);
  const std::string error = version_error(data);
  EXPECT_THAT(error, HasSubstr(GetParam().error));
  // Every refusal message must stay on a single line.
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

const BadVersion bad_versions[] = {
    {"wrong root key", [](Bytes& d) { d[6] = 'X'; }, "block at offset 0x0 is \"XS_VERSION_INFO\", expected"},
    {"fixed part of the wrong size", [](Bytes& d) { put16(d, 2, 48); }, "version: fixed part is 0x30 bytes"},
    {"bad signature", [](Bytes& d) { put32(d, fixed_part, 0xFEEF04BC); },
     "version: fixed part signature 0xfeef04bc at offset 0x28"},
    {"root longer than the data", [](Bytes& d) { put16(d, 0, static_cast<std::uint16_t>(d.size() + 1)); },
     "block at offset 0x0 has length"},
    {"child too short to hold a key", [](Bytes& d) { put16(d, string_file_info, 6); },
     "block at offset 0x5c has length 0x6"},
    {"key without its NUL", [](Bytes& d) { put16(d, 0, 20); }, "version: unterminated key of the block at offset 0x0"},
    {"unknown block", [](Bytes& d) { d[string_file_info + 6] = 'Z'; }, "version: unexpected block \"ZtringFileInfo\""},
    {"second string table",
     [](Bytes& d) {
       // Duplicate the string table inside StringFileInfo.
       const std::size_t table = string_file_info + 36;
       // The offset 36 skips the StringFileInfo header: 6 bytes of fields plus the 30-byte UTF-16
       // key "StringFileInfo" with its NUL, which lands at 128, already 4-aligned. The table's
       // 16-bit length is read little-endian.
       const std::size_t length = (d[table] | d[table + 1] << 8);
       // The copy is rounded up to a multiple of 4 so that the original table after it stays
       // aligned.
       Bytes copy(d.begin() + static_cast<std::ptrdiff_t>(table),
                  d.begin() + static_cast<std::ptrdiff_t>(table + ((length + 3) & ~3u)));
       // Inserting the copy just before the original leaves two adjacent tables with the same key.
       d.insert(d.begin() + static_cast<std::ptrdiff_t>(table), copy.begin(), copy.end());
       // StringFileInfo and the root block both enclose the table, so both lengths grow by the
       // copy's size to keep covering their children.
       put16(d, string_file_info,
             static_cast<std::uint16_t>((d[string_file_info] | d[string_file_info + 1] << 8) + copy.size()));
       put16(d, 0, static_cast<std::uint16_t>((d[0] | d[1] << 8) + copy.size()));
     },
     "version: second string table \"040904b0\""},
    {"translation of odd size",
     [](Bytes& d) {
       // The Translation block is last; shrink its value to 2 bytes.
       for (std::size_t i = d.size() - 40; i < d.size(); ++i)
         if (d[i] == 'T' && d[i + 1] == 0 && d[i + 2] == 'r') put16(d, i - 4, 2);
     },
     "version: Translation value is 0x2 bytes, not whole pairs"},
};
INSTANTIATE_TEST_SUITE_P(PeVersion, PeVersionRefused, ::testing::ValuesIn(bad_versions));

}  // namespace
}  // namespace pe_test
