/*
 * Encodings that turn data into text small enough to embed in one page: base64 digits, zlib raw
 * deflate, a byte-plane reordering of doubles, and HTML escaping. Each function works alone: it
 * takes a span or view and returns a new buffer without keeping state between calls. They can be
 * chained, for example deflate_raw then base64 to carry packed bytes as page text.
 */
#include "host/report/page_encoding.h"

#include <zlib.h>

#include <bit>
#include <stdexcept>

namespace report {

// Hand-written: none of the project's libraries offers base64, and the
// encoder is a dozen lines.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three input bytes becomes four digits, with the last group rounded up, so four
  // bytes reserve eight characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t word = std::uint32_t(bytes[i]) << 16;
    if (n > 1) word |= std::uint32_t(bytes[i + 1]) << 8;
    if (n > 2) word |= bytes[i + 2];
    // A group of n bytes fills n + 1 digits and the rest become '=': the single byte 0x4D gives
    // word 0x4D0000, digit indexes 19 and 16, then two '=', so "TQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(word >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Window bits of -15 select raw deflate with no zlib header or checksum, which is what the
  // header's DecompressionStream("deflate-raw") expects; memory level 9 is zlib's highest.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib: cannot start deflate");
  // deflateBound sizes the buffer for the worst case, so one deflate call with Z_FINISH has room
  // to finish, and the resize trims it to what was written.
  std::vector<std::uint8_t> out(deflateBound(&z, uLong(bytes.size())));
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = uInt(bytes.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // The stream is ended before the status check, so its memory is released on the throwing path
  // too.
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib: deflate did not finish");
  return out;
}

std::vector<std::uint8_t> byte_planes(std::span<const double> values) {
  // Byte b of value i goes to b * count + i, taken arithmetically, so plane 0 holds the lowest
  // bytes whatever the host's byte order: for {1.0, 2.0}, 1.0 is 0x3FF0000000000000 and out[14] is
  // 0x3F.
  std::vector<std::uint8_t> out(values.size() * 8);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(values[i]);
    for (std::size_t b = 0; b < 8; ++b) out[b * values.size() + i] = std::uint8_t(bits >> (8 * b));
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only these five characters change; other bytes, including non-ASCII ones, are copied
  // unchanged, so the output can only grow.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace report
