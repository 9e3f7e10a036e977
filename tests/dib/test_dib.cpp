// dib::decode_dib / dib::encode_dib on hand-made bitmaps: row order and padding, the
// file header, and a one-line error for each malformed field.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "host/dib/dib.h"

namespace {

// 5 x 3: the width needs 3 padding bytes per row; pixel (x, y) = 10*y + x.
dib::IndexedImage sample_image() {
  // All 256 entries differ, so a round trip that loses or shifts any entry shows up in the palette
  // comparison.
  dib::IndexedImage image;
  image.width = 5;
  image.height = 3;
  for (int i = 0; i < 256; ++i) image.palette[i] = dib::Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.pixels.push_back(uint8_t(10 * y + x));
  return image;
}

// Reads a 32-bit field at any byte offset through memcpy, in the host's byte order, without an
// unaligned load.
uint32_t u32_at(const std::vector<uint8_t>& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

void put_u32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }
void put_u16(std::vector<uint8_t>& d, size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); }

TEST(EncodeDib, WritesHeaderColourQuadsAndBottomUpPaddedRows) {
  const std::vector<uint8_t> dib = dib::encode_dib(sample_image());
  // A 40-byte header, 256 four-byte colour entries, then 3 rows of 5 pixels, each padded to 8, a
  // multiple of 4.
  ASSERT_EQ(dib.size(), 40u + 1024u + 3u * 8u);
  EXPECT_EQ(u32_at(dib, 0), 40u);
  EXPECT_EQ(u32_at(dib, 4), 5u);
  EXPECT_EQ(u32_at(dib, 8), 3u);              // positive: bottom-up
  // Planes at offset 12 and bit count at 14 read together as one word: 1 in the low half, 8 in the
  // high.
  EXPECT_EQ(u32_at(dib, 12), 1u | 8u << 16);  // one plane, 8 bits
  EXPECT_EQ(u32_at(dib, 16), 0u);             // uncompressed
  // Offsets 24 and 28 are the pixels-per-metre resolutions; 32 and 36 are the colours used and the
  // colours important.
  EXPECT_EQ(u32_at(dib, 24), 0u);
  EXPECT_EQ(u32_at(dib, 28), 0u);
  EXPECT_EQ(u32_at(dib, 32), 256u);
  EXPECT_EQ(u32_at(dib, 36), 256u);
  // Entry 3 is (r 3, g 252, b 1), stored blue, green, red, 0.
  EXPECT_EQ(std::vector<uint8_t>(dib.begin() + 40 + 12, dib.begin() + 40 + 16), (std::vector<uint8_t>{1, 252, 3, 0}));
  const size_t rows = 40 + 1024;
  // The first stored row is the picture's bottom row, then zero padding.
  EXPECT_EQ(std::vector<uint8_t>(dib.begin() + rows, dib.begin() + rows + 8),
            (std::vector<uint8_t>{20, 21, 22, 23, 24, 0, 0, 0}));
  // Offset rows+16 starts the third stored row, which is the top row, and its first pixel (0, 0)
  // is 0.
  EXPECT_EQ(dib[rows + 16], 0);  // top-left pixel comes last
}

TEST(DecodeDib, ReadsBackWhatEncodeWrote) {
  const dib::IndexedImage in = sample_image();
  const dib::IndexedImage out = dib::decode_dib(dib::encode_dib(in));
  EXPECT_EQ(out.width, 5);
  EXPECT_EQ(out.height, 3);
  EXPECT_EQ(out.palette, in.palette);
  EXPECT_EQ(out.pixels, in.pixels);
  // (4, 2) is 10*2 + 4 = 24, checking that at() indexes by column, then row.
  EXPECT_EQ(out.at(4, 2), 24);
}

TEST(DecodeDib, ShortColourTableWhenFewerColoursAreUsed) {
  std::vector<uint8_t> dib = dib::encode_dib(sample_image());
  // Keep 2 colours: drop entries 2..255 from the table.
  put_u32(dib, 32, 2);
  // Entries 0 and 1 keep their 8 bytes, and the pixel rows now follow straight after.
  dib.erase(dib.begin() + 40 + 8, dib.begin() + 40 + 1024);
  const dib::IndexedImage out = dib::decode_dib(dib);
  EXPECT_EQ(out.palette[1], (dib::Rgb{1, 254, 0}));
  // Entries beyond the stored count read as black.
  EXPECT_EQ(out.palette[2], (dib::Rgb{0, 0, 0}));
  // 13 = 10*1 + 3 shows the rows were found right after the two-entry table, not at the usual
  // offset.
  EXPECT_EQ(out.at(3, 1), 13);
}

TEST(EncodeBmpFile, PrependsTheFileHeader) {
  const std::vector<uint8_t> dib = dib::encode_dib(sample_image());
  const std::vector<uint8_t> bmp = dib::encode_bmp_file(sample_image());
  ASSERT_EQ(bmp.size(), 14 + dib.size());
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(u32_at(bmp, 2), bmp.size());
  EXPECT_EQ(u32_at(bmp, 6), 0u);
  // A 14-byte file header, a 40-byte info header and a 1024-byte table give 1078.
  EXPECT_EQ(u32_at(bmp, 10), 14u + 40u + 1024u);  // where the rows start
  EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bmp.begin() + 14));
}

TEST(EncodeDib, RefusesPixelsThatDoNotMatchTheSize) {
  dib::IndexedImage image = sample_image();
  image.pixels.pop_back();
  // Only 14 pixels remain for a 5 by 3 picture.
  EXPECT_THROW(dib::encode_dib(image), std::invalid_argument);
}

struct Malformed {
  const char* name;
  void (*spoil)(std::vector<uint8_t>&);
  const char* message_part;
};

// Each entry spoils one field of a valid encoding and names a fragment the error must contain;
// "one pixel byte short" drops a padding byte, so rows must be complete with their padding, and
// height 4 asks for 32 row bytes where 24 exist.
const Malformed malformed[] = {
    {"empty", [](auto& d) { d.clear(); }, "40-byte"},
    {"cut inside the header", [](auto& d) { d.resize(39); }, "40-byte"},
    {"core header", [](auto& d) { put_u32(d, 0, 12); }, "header size 12"},
    {"two planes", [](auto& d) { put_u16(d, 12, 2); }, "plane"},
    {"24 bits", [](auto& d) { put_u16(d, 14, 24); }, "24 bits"},
    {"run-length compressed", [](auto& d) { put_u32(d, 16, 1); }, "compression"},
    {"zero width", [](auto& d) { put_u32(d, 4, 0); }, "width"},
    {"huge width", [](auto& d) { put_u32(d, 4, 0x7fffffff); }, "width"},
    {"top-down", [](auto& d) { put_u32(d, 8, uint32_t(-3)); }, "height"},
    {"zero height", [](auto& d) { put_u32(d, 8, 0); }, "height"},
    {"257 colours", [](auto& d) { put_u32(d, 32, 257); }, "colour count"},
    {"cut in the colour table", [](auto& d) { d.resize(40 + 1023); }, "colour table"},
    {"one pixel byte short", [](auto& d) { d.pop_back(); }, "truncated"},
    {"taller than its rows", [](auto& d) { put_u32(d, 8, 4); }, "truncated"},
};

TEST(DecodeDib, RejectsEachMalformedFieldWithOneLine) {
  for (const Malformed& m : malformed) {
    SCOPED_TRACE(m.name);
    std::vector<uint8_t> dib = dib::encode_dib(sample_image());
    m.spoil(dib);
    try {
      dib::decode_dib(dib);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(m.message_part), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

}  // namespace
