// 8-bit palettised device-independent bitmaps, as stored in bitmap resources
// (info header + 256-entry colour table + bottom-up rows) and in .bmp files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dib {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct IndexedImage {
  int width = 0, height = 0;
  std::array<Rgb, 256> palette{};
  std::vector<uint8_t> pixels;  // top-down rows, width * height

  uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  Rgb colour_at(int x, int y) const { return palette[at(x, y)]; }
};

inline constexpr size_t info_header_size = 40;
inline constexpr size_t file_header_size = 14;
inline constexpr size_t colour_table_size = 256 * 4;

// The info header's fields, as they stand (nothing checked); nullopt when
// the data is shorter than the header.
struct InfoHeader {
  uint32_t header_size = 0;
  int32_t width = 0, height = 0;
  uint16_t planes = 0, bits = 0;
  uint32_t compression = 0, colours_used = 0;
};
std::optional<InfoHeader> read_info_header(std::span<const uint8_t> dib);

// Parses a resource's DIB (no file header). Throws std::runtime_error with a
// one-line message on anything it cannot read: short data, a header other
// than 40 bytes, not 8 bpp / one plane / uncompressed, a top-down or empty
// picture, or too few pixel bytes.
IndexedImage decode_dib(std::span<const uint8_t> dib);

// The same layout decode_dib reads: positive height, resolution 0, 256
// colours used and important.
std::vector<uint8_t> encode_dib(const IndexedImage& image);

// encode_dib preceded by the 14-byte "BM" file header.
std::vector<uint8_t> encode_bmp_file(const IndexedImage& image);

// Row length in bytes, padded to a multiple of 4.
inline size_t dib_stride(int width) { return (size_t(width) + 3) & ~size_t(3); }

}  // namespace dib
