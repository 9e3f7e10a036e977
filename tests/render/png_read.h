// Test-side PNG reading: libpng's simplified reader decodes a still (or an
// animation's default image, ignoring the animation chunks), and a chunk
// walker exposes the raw chunk sequence.
#pragma once
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/render/rgba_image.h"

namespace testing_png {

// Returns the whole file as bytes and throws runtime_error naming the path if it cannot be opened;
// an empty file gives an empty vector.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Asks libpng for 8-bit RGBA whatever the stored colour type, writing straight into the RgbaImage
// buffer, which must hold width * height * 4 bytes. A row stride of 0 lets libpng derive it from
// width and format. Either stage throws runtime_error carrying libpng's message.
inline render::RgbaImage decode(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error(image.message);
  image.format = PNG_FORMAT_RGBA;
  render::RgbaImage out(int(image.width), int(image.height));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) throw std::runtime_error(image.message);
  return out;
}

// PNG stores lengths, CRCs and fcTL fields most significant byte first; bytes 00 00 00 0D read as
// 13.
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// crc_ok is true when the stored CRC equals one computed here over the chunk's type and data.
struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool crc_ok = false;
};

// Every chunk after the signature; throws if the file is cut short.
inline std::vector<Chunk> chunks(const std::vector<std::uint8_t>& file) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin()))
    throw std::runtime_error("no PNG signature");
  std::vector<Chunk> out;
  std::size_t at = 8;
  // Each chunk is 4 length bytes, 4 type bytes, the payload and a 4-byte CRC, so 12 bytes beyond
  // its payload.
  while (at < file.size()) {
    if (file.size() - at < 12) throw std::runtime_error("truncated chunk header");
    const std::uint32_t length = be32(&file[at]);
    // Written as the space left after the header, which the previous check keeps at 12 or more, so
    // the subtraction cannot underflow.
    if (file.size() - at - 12 < length) throw std::runtime_error("truncated chunk");
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    c.data.assign(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + length));
    // The CRC covers the type and the payload but not the length, hence length + 4 bytes starting
    // at the type.
    const uLong crc = crc32(0L, &file[at + 4], uInt(length + 4));
    c.crc_ok = crc == be32(&file[at + 8 + length]);
    out.push_back(std::move(c));
    at += 12 + length;
  }
  return out;
}

}  // namespace testing_png
