/*
 * Builds an animated PNG in memory, one frame at a time. The constructor writes the signature,
 * IHDR and acTL with the announced frame and play counts. Each add writes an fcTL and then the
 * pixels: the first frame full-size as IDAT, and each later frame as fdAT holding only the
 * rectangle that changed since the previous frame. fcTL and fdAT draw on one shared sequence
 * counter. finish insists on exactly the announced number of frames, appends IEND and moves the
 * buffer out; encode_apng runs that whole sequence over a vector of frames.
 */
#include "preview/apng.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace preview {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Dispose 0 keeps each frame on the canvas for the next one, so pixels outside a later frame's
// rectangle stay as they were. Blend 0 overwrites the rectangle, alpha included, instead of
// compositing over it.
constexpr std::uint8_t kDisposeNone = 0, kBlendSource = 0;

// Big-endian, as PNG stores every integer: 0x12345678 becomes 12 34 56 78.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                         std::uint8_t(v)});
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}

// length, type, data, CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               const std::vector<std::uint8_t>& data) {
  // The length counts the data alone, not the type or the CRC.
  put32(out, std::uint32_t(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers type and data, so it starts at the offset recorded before the type was
  // appended.
  const uLong crc = crc32(0L, out.data() + type_at, uInt(out.size() - type_at));
  put32(out, std::uint32_t(crc));
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Smallest rectangle holding every pixel that differs between a and b; a 1x1
// rectangle at the origin when nothing does (a frame cannot be empty).
Rect changed_rect(const RgbaImage& a, const RgbaImage& b) {
  // Bounds start inverted, and x1 = -1 means no differing pixel has been found; a and b must be
  // the same size, which add checks.
  int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (std::equal(a.pixel(x, y), a.pixel(x, y) + 4, b.pixel(x, y))) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  // If only pixel (3, 5) differs, the result is {3, 5, 1, 1}.
  if (x1 < 0) return {0, 0, 1, 1};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

int paeth(int a, int b, int c) {
  // Picks whichever of left, up and upper-left lies closest to left + up - upper-left, with ties
  // going to left, then up: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The rectangle's rows, each filtered with whichever of the five PNG filters
// leaves the smallest sum of magnitudes (the usual heuristic), then deflated.
std::vector<std::uint8_t> compressed_rows(const RgbaImage& image, const Rect& r) {
  // Four bytes per RGBA pixel; in raw, each row is preceded by its filter-type byte.
  const std::size_t stride = std::size_t(r.width) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * r.height);
  const std::vector<std::uint8_t> zero_row(stride, 0);
  std::array<std::vector<std::uint8_t>, 5> candidate;
  for (auto& c : candidate) c.resize(stride);
  for (int y = 0; y < r.height; ++y) {
    const std::uint8_t* cur = image.pixel(r.x, r.y + y);
    // The rectangle's first row predicts from zeros even when it starts below the image top,
    // because the decoder sees only the sub-image.
    const std::uint8_t* up = y ? image.pixel(r.x, r.y + y - 1) : zero_row.data();
    int best = 0;
    long best_cost = -1;
    for (int f = 0; f < 5; ++f) {
      long cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // Left and upper-left are the same channel one pixel back (4 bytes), and zero at the
        // rectangle's left edge.
        const int left = i >= 4 ? cur[i - 4] : 0, upleft = i >= 4 ? up[i - 4] : 0;
        int predicted = 0;
        switch (f) {
          case 1: predicted = left; break;
          case 2: predicted = up[i]; break;
          case 3: predicted = (left + up[i]) / 2; break;
          case 4: predicted = paeth(left, up[i], upleft); break;
        }
        // The residual wraps modulo 256, and the decoder's addition wraps the same way.
        const std::uint8_t v = std::uint8_t(cur[i] - predicted);
        candidate[f][i] = v;
        // The residual is costed as a signed value, so 250 counts as 6 and small negative
        // differences are as cheap as small positive ones.
        cost += v < 128 ? v : 256 - v;
      }
      // A strict comparison means a tie keeps the lower filter number.
      if (best_cost < 0 || cost < best_cost) best = f, best_cost = cost;
    }
    raw.push_back(std::uint8_t(best));
    raw.insert(raw.end(), candidate[best].begin(), candidate[best].end());
  }
  // compressBound gives the worst-case size; compress2 at level 6 writes a zlib stream, and size
  // shrinks to the bytes actually written.
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6) != Z_OK)
    throw std::runtime_error("apng: compression failed");
  packed.resize(size);
  return packed;
}

}  // namespace

ApngEncoder::ApngEncoder(int width, int height, std::uint32_t frame_count, std::uint32_t plays)
    : width_(width), height_(height), frame_count_(frame_count) {
  // The header chunks are written at once, so bad sizes or a zero frame count are rejected before
  // anything is emitted.
  if (width <= 0 || height <= 0) throw std::invalid_argument("apng: empty frame size");
  if (frame_count == 0) throw std::invalid_argument("apng: no frames");
  out_.assign(kSignature.begin(), kSignature.end());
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

void ApngEncoder::add(const AnimationFrame& frame) {
  // Every frame must match the constructor's size and hold exactly width × height × 4 bytes,
  // because changed_rect and compressed_rows index pixels unchecked.
  if (frame.image.width != width_ || frame.image.height != height_ ||
      frame.image.rgba.size() != std::size_t(width_) * height_ * 4)
    throw std::invalid_argument("apng: frames differ in size");
  if (added_ == frame_count_) throw std::invalid_argument("apng: more frames than announced");
  const bool first = added_ == 0;
  // The first frame always covers the full canvas.
  const Rect r = first ? Rect{0, 0, width_, height_} : changed_rect(previous_, frame.image);

  std::vector<std::uint8_t> data;
  // IDAT takes no sequence number, so three frames are numbered fcTL 0, fcTL 1, fdAT 2, fcTL 3,
  // fdAT 4.
  put32(data, sequence_++);
  put32(data, std::uint32_t(r.width));
  put32(data, std::uint32_t(r.height));
  put32(data, std::uint32_t(r.x));
  put32(data, std::uint32_t(r.y));
  put16(data, frame.delay_num);
  put16(data, frame.delay_den);
  data.push_back(kDisposeNone);
  data.push_back(kBlendSource);
  put_chunk(out_, "fcTL", data);

  const std::vector<std::uint8_t> pixels = compressed_rows(frame.image, r);
  if (first) {
    put_chunk(out_, "IDAT", pixels);
  } else {
    data.clear();
    put32(data, sequence_++);
    data.insert(data.end(), pixels.begin(), pixels.end());
    put_chunk(out_, "fdAT", data);
  }
  // A full copy is kept so that the next frame can be compared against it.
  previous_ = frame.image;
  ++added_;
}

std::vector<std::uint8_t> ApngEncoder::finish() {
  if (added_ != frame_count_) throw std::logic_error("apng: fewer frames than announced");
  put_chunk(out_, "IEND", {});
  return std::move(out_);
}

std::vector<std::uint8_t> encode_apng(const std::vector<AnimationFrame>& frames,
                                      std::uint32_t plays) {
  if (frames.empty()) throw std::invalid_argument("apng: no frames");
  // The size comes from the first frame; any later frame of another size makes add throw.
  ApngEncoder encoder(frames[0].image.width, frames[0].image.height,
                      std::uint32_t(frames.size()), plays);
  for (const AnimationFrame& f : frames) encoder.add(f);
  return encoder.finish();
}

}  // namespace preview
