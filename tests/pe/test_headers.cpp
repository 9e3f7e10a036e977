// Headers and the section table: the reference file, then every limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/pe/pe_test_support.h"

namespace pe_test {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Zero-based index of .reloc in the sample's section table; the reader's messages count sections
// from 1, so this section appears as "section 5".
constexpr std::size_t reloc_section = 4;

TEST(PeSample, ReadsBackWhatWasBuilt) {
  const Sample s = sample_dll({"KERNEL32.dll", "USER32.dll"});
  const pe::Image img = pe::Image::from_bytes(s.bytes());
  EXPECT_EQ(img.preferred_base(), 0x10000000u);
  EXPECT_EQ(img.image_size(), 0x6000u);
  EXPECT_EQ(img.entry_rva(), 0x1000u);
  EXPECT_EQ(img.dll_characteristics(), 0x140);
  EXPECT_THAT(img.sections(), ElementsAre(Field(&pe::Section::name, ".text"), Field(&pe::Section::name, ".data"),
                                          Field(&pe::Section::name, ".rdata"), Field(&pe::Section::name, ".rsrc"),
                                          Field(&pe::Section::name, ".reloc")));
  EXPECT_TRUE(img.sections()[0].executable());
  EXPECT_FALSE(img.sections()[0].writable());
  EXPECT_TRUE(img.sections()[1].writable());
  // The .reloc section's VirtualSize must equal the size of the relocation data the builder
  // emitted.
  EXPECT_EQ(img.sections()[4].virtual_size, s.relocation_size);
  EXPECT_THAT(img.imported_dlls(), ElementsAre("KERNEL32.dll", "USER32.dll"));
  // The three words the builder put relocations on come back as offsets, in the order they were
  // written.
  EXPECT_THAT(img.relocated_words(), ElementsAre(s.data_words[0], s.data_words[1], s.data_words[2]));
}

TEST(PeSample, MapLaysOutSectionsAndAppliesRelocationsForAnyBase) {
  const Sample s = sample_dll();
  const pe::Image img = pe::Image::from_bytes(s.bytes());
  const Bytes at_home = img.map(img.preferred_base());
  ASSERT_EQ(at_home.size(), img.image_size());
  EXPECT_EQ(at_home[0], 'M');
  EXPECT_EQ(at_home[0x1000], 0xB8);                // .text at its RVA
  // .text ends at 0x1000 + 8 (see the overlap case below), so mapping zero-fills from 0x1008 up to
  // the next section.
  EXPECT_EQ(at_home[0x1008], 0);                   // zero fill past VirtualSize
  // The word holds the preferred base plus 0x1000, the address of .text; at the preferred base the
  // delta is zero, so it stays as stored.
  EXPECT_EQ(get32(at_home, 0x2000), 0x10001000u);  // unrelocated at the preferred base
  EXPECT_EQ(get32(at_home, 0x2004), 0x13u);

  // The delta is taken modulo 2^32. For 0x00400000 it is 0xF0400000, so adding it lowers each
  // relocated word by 0x0FC00000. For 0x0FFF0000 the words move down by only 0x10000.
  for (const std::uint32_t base : {0x00400000u, 0x7FFF0000u, 0x0FFF0000u}) {
    const Bytes moved = img.map(base);
    const std::uint32_t delta = base - img.preferred_base();
    // Walks the image one word at a time, so the relocated offsets are taken as 4-aligned; every
    // other word must come out unchanged.
    for (std::size_t i = 0; i < moved.size(); i += 4) {
      const bool relocated = i == s.data_words[0] || i == s.data_words[1] || i == s.data_words[2];
      EXPECT_EQ(get32(moved, i), get32(at_home, i) + (relocated ? delta : 0)) << "word at " << i;
    }
  }
}

TEST(PeSample, MapRefusesAnotherBaseWhenRelocationsAreStripped) {
  Bytes b = sample_bytes();
  // Rewrites the file characteristics at offset 18 of the file header. Mapping at the preferred
  // base needs no patching and still succeeds, while any other base must throw.
  put16(b, file_header + 18, 0x2103);
  const pe::Image img = pe::Image::from_bytes(b);
  EXPECT_EQ(img.map(img.preferred_base()).size(), img.image_size());
  EXPECT_THROW(img.map(0x400000), pe::Error);
}

// Each strict prefix, from zero bytes up to one byte short, must fail to load with a non-empty
// message.
TEST(PeSample, EveryTruncationIsRefused) {
  const Bytes whole = sample_bytes();
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_NE(load_error(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))), "") << n;
}

TEST(PeFile, FromFileNamesTheFile) {
  try {
    (void)pe::Image::from_file("/nonexistent/x.gau");
    FAIL() << "no error";
  } catch (const pe::Error& e) {
    // The message leads with the path, so a failed load names its file.
    EXPECT_THAT(e.what(), ::testing::StartsWith("/nonexistent/x.gau: cannot open"));
  }
}

// Each builder lands exactly on its limit when over is 0 and one unit past it when over is 1. The
// listed message is the one for over = 1.
const EdgePair header_edges[] = {
    {"section raw data vs file end",
     [](std::uint32_t over) {
       Bytes b = sample_bytes();
       // Offset 16 of a section header is SizeOfRawData. .reloc starts at raw offset 0xc00 in a
       // 0xe00-byte file, so 0x200 ends exactly at the file end and 0x201 ends one byte past it.
       put32(b, section_header(reloc_section) + 16, file_alignment + over);
       return b;
     },
     "truncated: section 5 (.reloc) raw data 0xc00+0x201 ends at 0xe01, file is 0xe00 bytes"},
    {"section virtual range vs SizeOfImage",
     [](std::uint32_t over) {
       Bytes b = compact_sample();
       // Offset 56 of the optional header is SizeOfImage. In the compact sample .reloc ends at
       // 0x5010, so over = 1 shrinks the image to 0x500f.
       set_image_size(b, get32(b, optional_header + 56) - over);
       return b;
     },
     "section 5 (.reloc) virtual range 0x5000..0x5010 runs past SizeOfImage 0x500f"},
    {"section vs previous section",
     [](std::uint32_t over) {
       Bytes b = sample_bytes();
       // Offset 12 is the section's RVA. .text spans 0x1000..0x1008, so .data at 0x1008 just
       // touches it, and at 0x1007 it overlaps by one byte.
       put32(b, section_header(1) + 12, section_rva(0) + 8 - over);
       return b;
     },
     "section 2 (.data) at RVA 0x1007 overlaps the previous section (ending at 0x1008)"},
    {"first section vs headers",
     [](std::uint32_t over) {
       Bytes b = sample_bytes();
       // The headers cover RVAs below 0x200, so .text may start at 0x200 but not at 0x1ff.
       put32(b, section_header(0) + 12, 0x200 - over);
       put32(b, optional_header + 16, 0);  // the entry would fall outside .text
       return b;
     },
     "section 1 (.text) at RVA 0x1ff overlaps the headers (ending at 0x200)"},
    {"section table vs SizeOfHeaders",
     [](std::uint32_t over) {
       Bytes b = sample_bytes();
       // Offset 60 is SizeOfHeaders. The fifth 40-byte section header ends at 0x200, so 0x200 just
       // holds the table and 0x1ff cuts off its last byte.
       put32(b, optional_header + 60, 0x200 - over);
       return b;
     },
     "section header 5 ends at 0x200, past SizeOfHeaders 0x1ff"},
    {"entry point vs SizeOfImage",
     [](std::uint32_t over) {
       Bytes b = sample_bytes();
       // Offset 16 is the entry point RVA. 0x5fff is the last byte of the 0x6000-byte image, and
       // 0x6000 falls outside it.
       put32(b, optional_header + 16, 0x6000 - 1 + over);
       return b;
     },
     "entry point RVA 0x6000 is outside the image"},
    {"SizeOfImage vs the reader's limit",
     [](std::uint32_t over) {
       Bytes b = sample_bytes();
       // 16 << 20 is 0x1000000, the largest SizeOfImage the reader accepts; over = 1 gives
       // 0x1000001.
       set_image_size(b, (16u << 20) + over);
       return b;
     },
     "SizeOfImage 0x1000001 is outside 1..0x1000000"},
    {"section count vs limit",
     [](std::uint32_t over) {
       // Empty sections only; their table needs more than the first page.
       DllPlan plan;
       // A table of 97 headers at 40 bytes each starts at 0x138 and ends at 0x1060, past 0x1000.
       plan.first_rva = 0x2000;
       while (plan.sections.size() < 96 + over) plan.sections.push_back({".empty", rdata_section, {}, 0x10});
       // With over = 1 the loop stops at 97 sections, one past the limit of 96.
       return build_dll(plan);
     },
     "too many sections: 97 (at most 96)"},
};
INSTANTIATE_TEST_SUITE_P(PeHeaders, EdgePairTest, ::testing::ValuesIn(header_edges));

// Each case builds one malformed input and gives the message the reader must produce; most start
// from the valid sample and change a single field.
const Malformed header_cases[] = {
    {"empty file", [] { return Bytes{}; }, "not an MZ file"},
    {"ELF file", [] { return Bytes{0x7f, 'E', 'L', 'F', 1, 1, 1, 0}; }, "not an MZ file"},
    {"MZ alone",
     [] {
       // The two signature bytes are present, but the whole 0x40-byte DOS header must exist before
       // e_lfanew at 0x3c can be read.
       return Bytes{'M', 'Z'};
     },
     "truncated: DOS header ends at 0x40, file is 0x2 bytes"},
    {"e_lfanew past the end",
     [] {
       Bytes b = sample_bytes();
       // 0xe00 - 23 = 0xde9. The PE signature and file header take 0x18 bytes, so they would end
       // at 0xe01, one byte past the file.
       put32(b, 0x3c, static_cast<std::uint32_t>(b.size()) - 23);
       return b;
     },
     "e_lfanew 0xde9 points past the file end: PE headers need 0xe01, file is 0xe00 bytes"},
    {"e_lfanew wraps",
     [] {
       Bytes b = sample_bytes();
       // 0xfffffff0 + 0x18 wraps past 2^32, yet it must still be reported as past the end and not
       // read as a small offset.
       put32(b, 0x3c, 0xFFFFFFF0u);
       return b;
     },
     "e_lfanew 0xfffffff0 points past the file end"},
    {"no PE signature",
     [] {
       Bytes b = sample_bytes();
       // The sample's PE headers start at 0x40; changing the second byte of the "PE\0\0" signature
       // breaks it.
       b[e_lfanew + 1] = 'X';
       return b;
     },
     "not a PE file: no PE signature at offset 0x40"},
    {"x64 machine",
     [] {
       Bytes b = sample_bytes();
       // The machine field opens the file header.
       put16(b, file_header, 0x8664);
       return b;
     },
     "not an i386 image: machine 0x8664"},
    {"PE32+ magic",
     [] {
       Bytes b = sample_bytes();
       // The magic opens the optional header.
       put16(b, optional_header, 0x20b);
       return b;
     },
     "not PE32: optional header magic 0x20b"},
    {"an executable, not a DLL",
     [] {
       Bytes b = sample_bytes();
       put16(b, file_header + 18, 0x0102);
       return b;
     },
     "not a DLL: file characteristics 0x102"},
    {"optional header below the PE32 minimum",
     [] {
       Bytes b = sample_bytes();
       // Offset 16 of the file header is SizeOfOptionalHeader. The PE32 fields before the data
       // directories take 0x60 bytes, so 0x5f is one short.
       put16(b, file_header + 16, 0x5f);
       return b;
     },
     "optional header too small: 0x5f bytes"},
    {"optional header too small for its directories",
     [] {
       Bytes b = sample_bytes();
       // 0x60 plus 16 directories of 8 bytes each is 0xe0, so 0xdf cannot hold them all.
       put16(b, file_header + 16, 0xdf);
       return b;
     },
     "optional header too small: 0xdf bytes cannot hold 16 data directories"},
    {"optional header past the file end",
     [] {
       Bytes b = sample_bytes();
       // The optional header starts at 0x58 and, at 0xe0 bytes, ends at 0x138; cutting the file to
       // 0xd8 bytes leaves it unfinished.
       b.resize(optional_header + 0x80);
       return b;
     },
     "truncated: optional header ends at 0x138, file is 0xd8 bytes"},
    {"section table cut off",
     [] {
       Bytes b = sample_bytes();
       // Five 40-byte headers starting at 0x138 end at 0x200, so 0x1f0 cuts into the fifth.
       b.resize(0x1f0);
       return b;
     },
     "truncated: section header 5 ends at 0x200, file is 0x1f0 bytes"},
    {"SizeOfHeaders past the file end",
     [] {
       Bytes b = sample_bytes();
       put16(b, file_header + 2, 0);
       // Offset 2 of the file header, zeroed above, is NumberOfSections. SizeOfHeaders is then set
       // one byte past the 0xe00-byte file.
       put32(b, optional_header + 60, static_cast<std::uint32_t>(b.size()) + 1);
       return b;
     },
     "truncated: SizeOfHeaders 0xe01 runs past the file end 0xe00"},
    {"SizeOfHeaders past SizeOfImage",
     [] {
       Bytes b = sample_bytes();
       // This is one byte larger than the 0x6000-byte image.
       put32(b, optional_header + 60, 0x6001);
       return b;
     },
     "SizeOfHeaders 0x6001 exceeds SizeOfImage 0x6000"},
    {"zero SizeOfImage",
     [] {
       Bytes b = sample_bytes();
       // Zero lies below the accepted range of 1..0x1000000.
       set_image_size(b, 0);
       return b;
     },
     "SizeOfImage 0x0 is outside"},
    {"raw data offset wraps",
     [] {
       Bytes b = sample_bytes();
       // Offset 20 is PointerToRawData. 0xffffff00 + 0x200 overflows 32 bits, and the message
       // shows the full sum 0x100000100.
       put32(b, section_header(0) + 20, 0xFFFFFF00u);
       return b;
     },
     "truncated: section 1 (.text) raw data 0xffffff00+0x200 ends at 0x100000100"},
    {"virtual range wraps",
     [] {
       Bytes b = sample_bytes();
       // Offset 12 is the RVA and offset 8 is VirtualSize. 0xfffff000 + 0x2000 is reported in full
       // as 0x100001000, not wrapped to 0x1000.
       put32(b, section_header(reloc_section) + 12, 0xFFFFF000u);
       put32(b, section_header(reloc_section) + 8, 0x2000);
       return b;
     },
     "section 5 (.reloc) virtual range 0xfffff000..0x100001000 runs past SizeOfImage"},
};
INSTANTIATE_TEST_SUITE_P(PeHeaders, MalformedTest, ::testing::ValuesIn(header_cases));

}  // namespace
}  // namespace pe_test
