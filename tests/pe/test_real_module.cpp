// The built gauge module, as the host's loader will see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "abi/layout.h"
#include "host/pe/pe_image.h"
#include "tests/pe/pe_builder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The module is parsed on the first call and kept in a function-local static, so all tests share
// one parse of GAUGE_FILE. A load failure throws in whichever test calls first.
const pe::Image& module() {
  static const pe::Image img = pe::Image::from_file(GAUGE_FILE);
  return img;
}

// Returns the first section whose range [rva, rva + virtual_size) holds the RVA. Comparing rva -
// s.rva avoids overflowing rva + virtual_size. Raw bytes past VirtualSize count as outside the
// section.
const pe::Section& section_of(std::uint32_t rva) {
  for (const auto& s : module().sections())
    if (rva >= s.rva && rva - s.rva < s.virtual_size) return s;
  throw std::out_of_range("no section holds the RVA");
}

TEST(PeModule, ExportsTwoDataRecordsByNameAndOrdinal) {
  const auto& exports = module().exports();
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0].name, "ImportTable");
  EXPECT_EQ(exports[0].ordinal, 1u);
  EXPECT_EQ(exports[1].name, "Linkage");
  EXPECT_EQ(exports[1].ordinal, 2u);
  // Both exports are data records, so each must sit in a section that is writable and not
  // executable.
  for (const auto& e : exports) {
    const pe::Section& s = section_of(e.rva);
    EXPECT_TRUE(s.writable()) << e.name << " in " << s.name;
    EXPECT_FALSE(s.executable()) << e.name << " in " << s.name;
  }
  EXPECT_EQ(module().export_dll_name(), "Quarn_Zr80.gas_producer.gau");
  // Looking up a name that is absent from the export table throws pe::Error.
  EXPECT_THROW((void)module().export_rva("GaugeHeader"), pe::Error);
}

TEST(PeModule, ImportsNothingAndIsHardened) {
  EXPECT_TRUE(module().imported_dlls().empty());
  EXPECT_EQ(module().dll_characteristics() & 0x140, 0x140);  // DYNAMICBASE | NXCOMPAT
  EXPECT_NE(module().entry_rva(), 0u);
  // section_of throws if no section holds the entry point, which fails the test.
  EXPECT_TRUE(section_of(module().entry_rva()).executable());
  for (const auto& s : module().sections()) EXPECT_FALSE(s.writable() && s.executable()) << s.name;
}

TEST(PeModule, MapsAtAnyBaseChangingOnlyRelocatedWords) {
  const pe::Image& img = module();
  const auto& relocated = img.relocated_words();
  ASSERT_FALSE(relocated.empty());
  const auto home = img.map(img.preferred_base());
  const auto moved = img.map(img.preferred_base() - 0x00F00000);  // delta touches three bytes of each word
  ASSERT_EQ(home.size(), moved.size());
  std::vector<std::uint32_t> changed;
  // Every byte offset is tried, not only aligned ones; the bound at + 4 <= size keeps each 4-byte
  // read inside the image.
  for (std::uint32_t at = 0; at + 4 <= home.size(); ++at)
    if (std::find(relocated.begin(), relocated.end(), at) != relocated.end()) {
      EXPECT_EQ(pe_test::get32(moved, at), pe_test::get32(home, at) - 0x00F00000u) << "word at " << at;
      changed.push_back(at);
    }
  // At its preferred base every section holds exactly its bytes from the file.
  std::ifstream in(GAUGE_FILE, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  for (const auto& s : img.sections()) {
    // Only the smaller of raw and virtual size is compared: past SizeOfRawData the section is
    // zero-filled, and past VirtualSize the raw bytes are not mapped.
    const std::uint32_t n = std::min(s.raw_size, s.virtual_size);
    EXPECT_TRUE(std::equal(file.begin() + s.raw_offset, file.begin() + s.raw_offset + n, home.begin() + s.rva))
        << s.name;
  }
  // Bytes outside the relocated words are identical.
  std::vector<bool> covered(home.size());
  // Each relocation covers the four bytes of its word; all other bytes must be equal in the two
  // mappings.
  for (const std::uint32_t at : relocated)
    for (std::uint32_t i = 0; i < 4; ++i) covered[at + i] = true;
  for (std::size_t i = 0; i < home.size(); ++i)
    if (!covered[i]) ASSERT_EQ(home[i], moved[i]) << "byte at " << i;
  // The scan records each offset once, so equal counts also show the list holds no duplicates and
  // that every entry fits inside the image.
  EXPECT_EQ(changed.size(), relocated.size());

  // Linkage's three addresses are among them.
  const std::uint32_t linkage = img.export_rva("Linkage");
  // Each Linkage field listed in layout::linkage holds an address, so the export's RVA plus that
  // field's offset must be on the relocation list.
  for (const std::uint32_t field : {layout::linkage::init, layout::linkage::deinit, layout::linkage::gauge_list})
    EXPECT_NE(std::find(relocated.begin(), relocated.end(), linkage + field), relocated.end()) << field;
}

TEST(PeModule, VersionBlock) {
  // Type 16 is the standard version resource type, looked up with name 1 and language 0x409. The
  // result is checked for presence before it is dereferenced.
  const auto data = module().resource(16, 1, 0x409);
  ASSERT_TRUE(data);
  const pe::VersionInfo v = pe::parse_version(*data);
  EXPECT_EQ(v.signature, 0xFEEF04BDu);
  EXPECT_EQ(v.struct_version, 0x10000u);
  EXPECT_EQ(v.file_version_ms, 0x10000u);
  EXPECT_EQ(v.file_version_ls, 0u);
  EXPECT_EQ(v.product_version_ms, 0x10000u);
  EXPECT_EQ(v.product_version_ls, 0u);
  EXPECT_EQ(v.flags_mask, 0x3Fu);
  EXPECT_EQ(v.flags, 0u);
  EXPECT_EQ(v.os, 0x10004u);
  EXPECT_EQ(v.file_type, 2u);
  EXPECT_EQ(v.file_subtype, 0u);
  EXPECT_EQ(v.date_ms | v.date_ls, 0u);
  EXPECT_EQ(v.string_table_key, "040904b0");
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.strings) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName",
                                "ProductVersion"));
  EXPECT_THAT(v.strings, ::testing::Contains(Pair("FileDescription", "Flight Simulator Gauge")));
  EXPECT_THAT(v.strings, ::testing::Contains(Pair("ProductName", "Zr-14 gas producer gauge")));
  EXPECT_THAT(v.strings, ::testing::Contains(Pair("FileVersion", "1.0.0")));
  EXPECT_THAT(v.strings, ::testing::Contains(Pair("ProductVersion", "1.0.0")));
  // The single translation pair gives the same language and code page as the string table key
  // "040904b0".
  EXPECT_THAT(v.translations, ElementsAre(Pair(0x0409, 0x04B0)));
}

}  // namespace
