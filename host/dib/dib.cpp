/*
 * Reads and writes 8-bit palettised, uncompressed device-independent bitmaps. read_info_header
 * pulls the raw little-endian header fields. decode_dib rejects any header it cannot handle, then
 * turns the BGR colour table and the bottom-up, 4-byte-padded rows into a top-down IndexedImage.
 * encode_dib writes that same layout back with a full 256-entry table, and encode_bmp_file puts
 * the 14-byte file header in front of it.
 */
#include "host/dib/dib.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace dib {

namespace {

// Little-endian. The caller must keep at + 3 inside the span, which read_info_header does by
// checking the size first.
uint32_t read_u32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
uint16_t read_u16(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("bitmap: " + what); }

// Larger pictures than this are taken as corrupt headers, not as images.
constexpr int32_t max_side = 16384;

}  // namespace

std::optional<InfoHeader> read_info_header(std::span<const uint8_t> dib) {
  if (dib.size() < info_header_size) return std::nullopt;
  // Fields sit at offsets 0, 4, 8, 12, 14, 16 and 32; bytes 20 to 31 (image size and the two
  // resolutions) are skipped.
  return InfoHeader{read_u32(dib, 0),  int32_t(read_u32(dib, 4)), int32_t(read_u32(dib, 8)), read_u16(dib, 12),
                    read_u16(dib, 14), read_u32(dib, 16),         read_u32(dib, 32)};
}

IndexedImage decode_dib(std::span<const uint8_t> dib) {
  const std::optional<InfoHeader> header = read_info_header(dib);
  if (!header) fail("data shorter than the 40-byte info header");
  const auto [header_size, width, height, planes, bits, compression, colours_used] = *header;
  if (header_size != info_header_size) fail("info header size " + std::to_string(header_size) + ", expected 40");
  if (planes != 1) fail("plane count " + std::to_string(planes) + ", expected 1");
  if (bits != 8) fail(std::to_string(bits) + " bits per pixel, expected 8");
  if (compression != 0) fail("compression " + std::to_string(compression) + ", expected none");
  // Capping each side at max_side keeps width * height and the table and pixel offsets below well
  // inside size_t.
  if (width <= 0 || width > max_side) fail("width " + std::to_string(width) + " out of range");
  if (height <= 0 || height > max_side)
    fail("height " + std::to_string(height) + " out of range (bottom-up rows expected)");
  if (colours_used > 256) fail("colour count " + std::to_string(colours_used) + " above 256");

  // A count of zero means the full table for 8 bits per pixel.
  const size_t colours = colours_used == 0 ? 256 : colours_used;
  // With zero colours used, width 10 and height 3: table_end = 40 + 256 * 4 = 1064, stride 12,
  // pixels_end = 1064 + 36 = 1100.
  const size_t table_end = info_header_size + colours * 4;
  const size_t stride = dib_stride(width);
  const size_t pixels_end = table_end + stride * size_t(height);
  if (dib.size() < table_end) fail("colour table truncated");
  if (dib.size() < pixels_end)
    fail("pixel data truncated: " + std::to_string(dib.size()) + " bytes, need " + std::to_string(pixels_end));

  IndexedImage image;
  image.width = width;
  image.height = height;
  // Entries are stored blue, green, red, reserved. Palette slots past `colours` keep their zero
  // value.
  for (size_t i = 0; i < colours; ++i) {
    const size_t at = info_header_size + i * 4;
    image.palette[i] = Rgb{dib[at + 2], dib[at + 1], dib[at]};
  }
  image.pixels.resize(size_t(width) * size_t(height));
  for (int32_t row = 0; row < height; ++row) {
    // Rows are stored bottom-up. With height 3, output row 0 comes from stored row 2 at table_end
    // + 2 * stride, and each row's padding bytes are skipped.
    const size_t src = table_end + size_t(height - 1 - row) * stride;
    std::copy_n(dib.begin() + src, width, image.pixels.begin() + size_t(row) * width);
  }
  return image;
}

std::vector<uint8_t> encode_dib(const IndexedImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * size_t(image.height))
    throw std::invalid_argument("bitmap: pixel count does not match width x height");
  const size_t stride = dib_stride(image.width);
  std::vector<uint8_t> out;
  out.reserve(info_header_size + colour_table_size + stride * image.height);
  put_u32(out, info_header_size);
  put_u32(out, uint32_t(image.width));
  put_u32(out, uint32_t(image.height));
  put_u16(out, 1);  // planes
  put_u16(out, 8);  // bits per pixel
  put_u32(out, 0);  // uncompressed
  // Size of the padded pixel data, for example 36 for a 10 by 3 image.
  put_u32(out, uint32_t(stride * image.height));
  put_u32(out, 0);    // horizontal resolution
  put_u32(out, 0);    // vertical resolution
  put_u32(out, 256);  // colours used
  put_u32(out, 256);  // colours important
  // All 256 entries are written, matching colour_table_size and the colours-used field of 256.
  for (const Rgb& c : image.palette) {
    out.insert(out.end(), {c.b, c.g, c.r, 0});
  }
  // Writing the last row first makes the stored rows run bottom-up. Each row is zero-padded from
  // width up to stride.
  for (int row = image.height - 1; row >= 0; --row) {
    const auto first = image.pixels.begin() + size_t(row) * image.width;
    out.insert(out.end(), first, first + image.width);
    out.resize(out.size() + (stride - image.width), 0);
  }
  return out;
}

std::vector<uint8_t> encode_bmp_file(const IndexedImage& image) {
  const std::vector<uint8_t> dib = encode_dib(image);
  std::vector<uint8_t> out;
  out.reserve(file_header_size + dib.size());
  out.push_back('B');
  out.push_back('M');
  put_u32(out, uint32_t(file_header_size + dib.size()));
  put_u32(out, 0);  // reserved
  // Pixel data starts at 14 + 40 + 1024 = 1078. This holds because encode_dib always writes the
  // full table.
  put_u32(out, uint32_t(file_header_size + info_header_size + colour_table_size));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

}  // namespace dib
