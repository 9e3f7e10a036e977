#include "host/render/apng.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace render {
namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t dispose_none = 0, blend_source = 0, blend_over = 1;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}

// length, type, data, CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  put32(out, std::uint32_t(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + type_at, uInt(out.size() - type_at));
  put32(out, std::uint32_t(crc));
}

using Rect = ApngEncoder::Rect;

// Smallest rectangle holding every pixel that differs between a and b; a 1x1
// rectangle at the origin when nothing does (a frame cannot be empty).
// Whole rows are compared first, as words: most of a sweep's frame is the
// unchanged face.
Rect changed_rect(const RgbaImage& a, const RgbaImage& b) {
  const std::size_t row = std::size_t(a.width) * 4;
  const auto same_row = [&](int y) { return std::memcmp(a.pixel(0, y), b.pixel(0, y), row) == 0; };
  int y0 = 0, y1 = a.height - 1;
  while (y0 <= y1 && same_row(y0)) ++y0;
  if (y0 > y1) return {0, 0, 1, 1};
  while (same_row(y1)) --y1;
  int x0 = a.width, x1 = -1;
  for (int y = y0; y <= y1; ++y) {
    const auto* p = reinterpret_cast<const std::uint32_t*>(a.pixel(0, y));
    const auto* q = reinterpret_cast<const std::uint32_t*>(b.pixel(0, y));
    int left = 0, right = a.width - 1;
    while (left < x0 && p[left] == q[left]) ++left;
    while (right > x1 && p[right] == q[right]) --right;
    x0 = std::min(x0, left), x1 = std::max(x1, right);
  }
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Each row filtered with "up" (the difference from the row above), then
// deflated at level 3. Measured with zlib on this gauge's sweep at 3x, that
// took about a fifth of the time of choosing the best of the five filters
// per row at level 6, for a file 27% larger; level 1 saved little more time
// for 46%. libdeflate's level 3 replaced zlib's: the sweep's frames come out
// smaller and sooner (bench_render, bench/README.md).
constexpr int deflate_level = 3;

}  // namespace

ApngEncoder::ApngEncoder(int width, int height, std::uint32_t frame_count, std::uint32_t plays)
    : width_(width),
      height_(height),
      frame_count_(frame_count),
      deflate_(libdeflate_alloc_compressor(deflate_level), libdeflate_free_compressor) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("apng: empty frame size");
  if (frame_count == 0) throw std::invalid_argument("apng: no frames");
  if (!deflate_) throw std::bad_alloc();
  out_.assign(signature.begin(), signature.end());
  std::vector<std::uint8_t> data;
  put32(data, std::uint32_t(width));
  put32(data, std::uint32_t(height));
  data.insert(data.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  put_chunk(out_, "IHDR", data);
  data.clear();
  put32(data, frame_count);
  put32(data, plays);
  put_chunk(out_, "acTL", data);
}

std::vector<std::uint8_t> ApngEncoder::compressed_rows(const RgbaImage& image, const Rect& r) {
  const std::size_t stride = std::size_t(r.width) * 4;
  filtered_.resize((stride + 1) * r.height);
  for (int y = 0; y < r.height; ++y) {
    std::uint8_t* out = &filtered_[(stride + 1) * y];
    const std::uint8_t* cur = image.pixel(r.x, r.y + y);
    if (y == 0) {
      out[0] = 0;  // none: the first row has nothing above it
      std::memcpy(out + 1, cur, stride);
      continue;
    }
    const std::uint8_t* up = image.pixel(r.x, r.y + y - 1);
    out[0] = 2;
    for (std::size_t i = 0; i < stride; ++i) out[1 + i] = std::uint8_t(cur[i] - up[i]);
  }
  packed_.resize(libdeflate_zlib_compress_bound(deflate_.get(), filtered_.size()));
  const std::size_t size =
      libdeflate_zlib_compress(deflate_.get(), filtered_.data(), filtered_.size(), packed_.data(), packed_.size());
  if (size == 0) throw std::runtime_error("apng: compression failed");
  return {packed_.begin(), packed_.begin() + std::ptrdiff_t(size)};
}

void ApngEncoder::check_size(const AnimationFrame& frame) const {
  if (frame.image.width != width_ || frame.image.height != height_ ||
      frame.image.rgba.size() != std::size_t(width_) * height_ * 4)
    throw std::invalid_argument("apng: frames differ in size");
  if (added_ == frame_count_) throw std::invalid_argument("apng: more frames than announced");
}

void ApngEncoder::add(const AnimationFrame& frame) {
  check_size(frame);
  const bool first = added_ == 0;
  const Rect r = first ? Rect{0, 0, width_, height_} : changed_rect(previous_, frame.image);
  // The frames agree outside the rectangle: copy only its rows.
  if (first) {
    previous_ = frame.image;
  } else {
    for (int y = r.y; y < r.y + r.height; ++y)
      std::memcpy(previous_.pixel(r.x, y), frame.image.pixel(r.x, y), std::size_t(r.width) * 4);
  }
  put_frame(frame, frame.image, r, r, blend_source);
}

void ApngEncoder::add(const AnimationFrame& frame, std::span<const RowSpan> changed) {
  if (added_ == 0) return add(frame);
  check_size(frame);
  // The pixels that differ from the frame before, and whether all are opaque.
  int x0 = width_, x1 = -1, y0 = height_, y1 = -1;
  bool opaque = true;
  for (const RowSpan& s : changed) {
    if (s.y < 0 || s.y >= height_ || s.x0 < 0 || s.x1 >= width_ || s.x0 > s.x1)
      throw std::invalid_argument("apng: a changed span outside the frame");
    const auto* now = reinterpret_cast<const std::uint32_t*>(frame.image.pixel(0, s.y));
    const auto* was = reinterpret_cast<const std::uint32_t*>(previous_.pixel(0, s.y));
    for (int x = s.x0; x <= s.x1; ++x) {
      if (now[x] == was[x]) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
      opaque = opaque && frame.image.pixel(x, s.y)[3] == 255;
    }
  }
  if (x1 < 0 || !opaque) return add(frame);
  const Rect r{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  sparse_.width = r.width, sparse_.height = r.height;
  sparse_.rgba.assign(std::size_t(r.width) * r.height * 4, 0);
  for (const RowSpan& s : changed) {
    if (s.y < y0 || s.y > y1) continue;
    auto* now = reinterpret_cast<const std::uint32_t*>(frame.image.pixel(0, s.y));
    auto* was = reinterpret_cast<std::uint32_t*>(previous_.pixel(0, s.y));
    for (int x = std::max(s.x0, x0); x <= std::min(s.x1, x1); ++x) {
      if (now[x] == was[x]) continue;
      std::memcpy(sparse_.pixel(x - x0, s.y - y0), &now[x], 4);
      was[x] = now[x];
    }
  }
  put_frame(frame, sparse_, {0, 0, r.width, r.height}, r, blend_over);
}

void ApngEncoder::put_frame(const AnimationFrame& frame, const RgbaImage& image, const Rect& area, const Rect& at,
                            std::uint8_t blend) {
  const bool first = added_ == 0;
  std::vector<std::uint8_t> data;
  put32(data, sequence_++);
  put32(data, std::uint32_t(at.width));
  put32(data, std::uint32_t(at.height));
  put32(data, std::uint32_t(at.x));
  put32(data, std::uint32_t(at.y));
  put16(data, frame.delay_num);
  put16(data, frame.delay_den);
  data.push_back(dispose_none);
  data.push_back(blend);
  put_chunk(out_, "fcTL", data);

  const std::vector<std::uint8_t> pixels = compressed_rows(image, area);
  if (first) {
    put_chunk(out_, "IDAT", pixels);
  } else {
    data.clear();
    put32(data, sequence_++);
    data.insert(data.end(), pixels.begin(), pixels.end());
    put_chunk(out_, "fdAT", data);
  }
  ++added_;
}

std::vector<std::uint8_t> ApngEncoder::finish() {
  if (added_ != frame_count_) throw std::logic_error("apng: fewer frames than announced");
  put_chunk(out_, "IEND", {});
  return std::move(out_);
}

std::vector<std::uint8_t> encode_apng(const std::vector<AnimationFrame>& frames, std::uint32_t plays) {
  if (frames.empty()) throw std::invalid_argument("apng: no frames");
  ApngEncoder encoder(frames[0].image.width, frames[0].image.height, std::uint32_t(frames.size()), plays);
  for (const AnimationFrame& f : frames) encoder.add(f);
  return encoder.finish();
}

}  // namespace render
