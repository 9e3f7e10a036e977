#include "host/render/apng.h"

#include "host/render/sparse_deflate.h"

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

// A chunk is written straight into the file: its length and type, then its
// data appended by the caller, then end_chunk fills in the length and the
// CRC of type and data. (Each chunk built apart and copied in cost a fifth
// of a 3x sweep, in copies and the page faults of fresh memory.)
std::size_t begin_chunk(std::vector<std::uint8_t>& out, std::string_view type) {
  put32(out, 0);
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  return type_at;
}
void end_chunk(std::vector<std::uint8_t>& out, std::size_t type_at) {
  const std::uint32_t length = std::uint32_t(out.size() - type_at - 4);
  for (int i = 0; i < 4; ++i) out[type_at - 4 + i] = std::uint8_t(length >> (24 - 8 * i));
  const uLong crc = crc32(0L, out.data() + type_at, uInt(out.size() - type_at));
  put32(out, std::uint32_t(crc));
}
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  const std::size_t at = begin_chunk(out, type);
  out.insert(out.end(), data.begin(), data.end());
  end_chunk(out, at);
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

constexpr std::size_t max_reserve = std::size_t(256) << 20;

}  // namespace

ApngEncoder::ApngEncoder(int width, int height, std::uint32_t frame_count, std::uint32_t plays)
    : width_(width),
      height_(height),
      frame_count_(frame_count),
      deflate_(libdeflate_alloc_compressor(deflate_level), libdeflate_free_compressor) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("apng: empty frame size");
  if (frame_count == 0) throw std::invalid_argument("apng: no frames");
  if (!deflate_) throw std::bad_alloc();
  // Sized once for a whole frame: a vector grown again each frame would
  // zero its new bytes every time.
  filtered_.resize((std::size_t(width) * 4 + 1) * height);
  packed_.resize(libdeflate_zlib_compress_bound(deflate_.get(), filtered_.size()));
  sparse_ = RgbaImage(width, height);
  // Room for the whole file at once, an eighth of each frame's raw bytes
  // (this gauge's sweep takes a twentieth): growing it by doubling copied it
  // into fresh memory again and again, a sixth of a sweep's time in copies
  // and page faults. Reserved memory is not touched until it is written.
  out_.reserve(std::min<std::size_t>(filtered_.size() / 8 * frame_count + filtered_.size(), max_reserve));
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

std::size_t ApngEncoder::filter_rows(const RgbaImage& image, const Rect& r, bool up_filter) {
  const std::size_t stride = std::size_t(r.width) * 4;
  for (int y = 0; y < r.height; ++y) {
    std::uint8_t* out = &filtered_[(stride + 1) * y];
    const std::uint8_t* cur = image.pixel(r.x, r.y + y);
    if (y == 0 || !up_filter) {
      out[0] = 0;  // none: the first row has nothing above it
      std::memcpy(out + 1, cur, stride);
      continue;
    }
    const std::uint8_t* up = image.pixel(r.x, r.y + y - 1);
    out[0] = 2;
    for (std::size_t i = 0; i < stride; ++i) out[1 + i] = std::uint8_t(cur[i] - up[i]);
  }
  return (stride + 1) * r.height;
}

std::span<const std::uint8_t> ApngEncoder::compressed_rows(const RgbaImage& image, const Rect& r) {
  const std::size_t size = libdeflate_zlib_compress(deflate_.get(), filtered_.data(), filter_rows(image, r, true),
                                                    packed_.data(), packed_.size());
  if (size == 0) throw std::runtime_error("apng: compression failed");
  return {packed_.data(), size};
}

std::span<const std::uint8_t> ApngEncoder::compressed_sparse_rows(const Rect& r, std::span<const RowSpan> changed) {
  // Unfiltered ("none"), a row of sparse_ is zero but where it has a
  // changed pixel. (The "up" filter would make the row below each changed
  // pixel nonzero too: twice the bytes to code, in a larger file.)
  const std::size_t stride = std::size_t(r.width) * 4 + 1;
  ranges_.clear();
  for (const RowSpan& s : changed) {
    const int a = std::max(s.x0, r.x), b = std::min(s.x1, r.x + r.width - 1), y = s.y - r.y;
    if (a <= b && y >= 0 && y < r.height)
      ranges_.push_back({stride * y + 1 + std::size_t(a - r.x) * 4, stride * y + 1 + std::size_t(b - r.x + 1) * 4});
  }
  std::sort(ranges_.begin(), ranges_.end(), [](const ByteRange& p, const ByteRange& q) { return p.begin < q.begin; });
  std::size_t kept = 0;
  for (const ByteRange& range : ranges_) {
    if (kept && range.begin <= ranges_[kept - 1].end)
      ranges_[kept - 1].end = std::max(ranges_[kept - 1].end, range.end);
    else
      ranges_[kept++] = range;
  }
  ranges_.resize(kept);
  const std::size_t size = filter_rows(sparse_, r, false);
  sparse_packed_.clear();
  sparse_zlib({filtered_.data(), size}, ranges_, sparse_packed_);
  return sparse_packed_;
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
  put_frame(frame, r, blend_source, compressed_rows(frame.image, r));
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
  // sparse_ is transparent but for the pixels of this frame, which are
  // cleared again once it is stored.
  for (const RowSpan& s : changed) {
    if (s.y < y0 || s.y > y1) continue;
    auto* now = reinterpret_cast<const std::uint32_t*>(frame.image.pixel(0, s.y));
    auto* was = reinterpret_cast<std::uint32_t*>(previous_.pixel(0, s.y));
    auto* sparse = reinterpret_cast<std::uint32_t*>(sparse_.pixel(0, s.y));
    for (int x = std::max(s.x0, x0); x <= std::min(s.x1, x1); ++x) {
      if (now[x] == was[x]) continue;
      sparse[x] = was[x] = now[x];
    }
  }
  put_frame(frame, r, blend_over, compressed_sparse_rows(r, changed));
  for (const RowSpan& s : changed)
    if (s.y >= y0 && s.y <= y1 && std::max(s.x0, x0) <= std::min(s.x1, x1))
      std::memset(sparse_.pixel(std::max(s.x0, x0), s.y), 0,
                  std::size_t(std::min(s.x1, x1) - std::max(s.x0, x0) + 1) * 4);
}

void ApngEncoder::put_frame(const AnimationFrame& frame, const Rect& r, std::uint8_t blend,
                            std::span<const std::uint8_t> pixels) {
  const bool first = added_ == 0;
  std::size_t chunk = begin_chunk(out_, "fcTL");
  put32(out_, sequence_++);
  put32(out_, std::uint32_t(r.width));
  put32(out_, std::uint32_t(r.height));
  put32(out_, std::uint32_t(r.x));
  put32(out_, std::uint32_t(r.y));
  put16(out_, frame.delay_num);
  put16(out_, frame.delay_den);
  out_.insert(out_.end(), {dispose_none, blend});
  end_chunk(out_, chunk);

  chunk = begin_chunk(out_, first ? "IDAT" : "fdAT");
  if (!first) put32(out_, sequence_++);
  out_.insert(out_.end(), pixels.begin(), pixels.end());
  end_chunk(out_, chunk);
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
