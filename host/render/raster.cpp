#include "host/render/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <numbers>

#include "host/emu/sandbox.h"
#include "host/panel/finding_ids.h"
#include "host/render/raster_span.h"

namespace render {
namespace {

// Sampling coordinates are 16.16 fixed point in 32 bits, so a picture side
// must stay well inside 2^15.
constexpr int max_picture_side = 16384;
constexpr double one = 65536;

// Rounds a double that may be far out of range (or not finite) to an int in
// [lo, hi]: every conversion to an integer below goes through this.
int clamped(double v, int lo, int hi) {
  if (!(v > lo)) return lo;  // NaN lands here too
  if (!(v < hi)) return hi;
  return int(v);
}

// Rounded to nearest by the processor's own conversion: llround is a
// library call, measured at a tenth of a frame's time.
std::int64_t fixed(double v) { return _mm_cvtsd_si64(_mm_set_sd(std::clamp(v, -1e9, 1e9) * one)); }

// Keeps the x for which -1 < start + step * x < limit; `inverse` is 1 / step,
// or 0 for a step too small to divide by.
void narrow(double start, double inverse, double limit, double& lo, double& hi) {
  if (inverse == 0) {
    if (start <= -1 || start >= limit) hi = lo - 1;
    return;
  }
  double a = (-1 - start) * inverse, b = (limit - start) * inverse;
  if (a > b) std::swap(a, b);
  lo = std::max(lo, a), hi = std::min(hi, b);
}

}  // namespace

Picture::Picture(const Raster& raster) : width_(raster.width), height_(raster.height) {
  if (width_ > max_picture_side || height_ > max_picture_side)
    throw emu::Error(panel::id::pixels, "a " + std::to_string(width_) + " x " + std::to_string(height_) +
                                            " bitmap is wider than the " + std::to_string(max_picture_side) +
                                            " pixels a side this host draws");
  padded_.assign(std::size_t(stride()) * (height_ + 2), 0);
  for (int y = 0; y < height_; ++y)
    std::memcpy(const_cast<Pixel*>(origin()) + std::ptrdiff_t(y) * stride(),
                raster.pixels.data() + std::size_t(y) * width_, std::size_t(width_) * 4);
}

Raster Picture::raster() const {
  Raster out(width_, height_);
  for (int y = 0; y < height_; ++y)
    std::memcpy(&out.pixels[std::size_t(y) * width_], origin() + std::ptrdiff_t(y) * stride(),
                std::size_t(width_) * sizeof(Pixel));
  return out;
}

void composite(Raster& canvas, const Picture& picture, const Placement& where, std::vector<RowSpan>* drawn) {
  const double angle = where.clockwise_degrees * std::numbers::pi / 180;
  const double c = std::cos(angle), s = std::sin(angle);
  // With y growing downwards, (x, y) -> (c x - s y, s x + c y) turns clockwise.
  const double ax = where.anchor_x + 0.5, ay = where.anchor_y + 0.5;
  const double px = where.target_x + 0.5, py = where.target_y + 0.5;
  const double scale = where.scale;
  if (!std::isfinite(c) || !std::isfinite(s) || !std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(px) ||
      !std::isfinite(py) || !(scale > 0) || !std::isfinite(scale))
    return;

  // The canvas pixels the turned picture can touch.
  double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
  for (const double cx : {0.0, double(picture.width())}) {
    for (const double cy : {0.0, double(picture.height())}) {
      const double dx = cx - ax, dy = cy - ay;
      const double fx = (px + c * dx - s * dy) * scale;
      const double fy = (py + s * dx + c * dy) * scale;
      lo_x = std::min(lo_x, fx), hi_x = std::max(hi_x, fx);
      lo_y = std::min(lo_y, fy), hi_y = std::max(hi_y, fy);
    }
  }
  const int x_begin = std::max(0, clamped(std::floor(lo_x), -2, canvas.width) - 1);
  const int y_begin = std::max(0, clamped(std::floor(lo_y), -2, canvas.height) - 1);
  const int x_end = std::min(canvas.width, clamped(std::ceil(hi_x), -2, canvas.width) + 1);
  const int y_end = std::min(canvas.height, clamped(std::ceil(hi_y), -2, canvas.height) + 1);

  const SpanBlender blend = span_blender();
  const std::int64_t limit_x = std::int64_t(picture.width()) << 16;
  const std::int64_t limit_y = std::int64_t(picture.height()) << 16;
  // Along a canvas row the picture coordinates move linearly with x, so each
  // row only visits the span where they can fall inside the picture.
  const double tx_dx = c / scale, ty_dx = -s / scale;
  const std::int64_t step_x = fixed(tx_dx), step_y = fixed(ty_dx);
  const double inverse_x = std::abs(tx_dx) < 1e-12 ? 0 : 1 / tx_dx;
  const double inverse_y = std::abs(ty_dx) < 1e-12 ? 0 : 1 / ty_dx;
  for (int y = y_begin; y < y_end; ++y) {
    // Picture texel coordinates of this row's pixel at x = 0.
    const double dx0 = 0.5 / scale - px, dy = (y + 0.5) / scale - py;
    const double tx0 = c * dx0 + s * dy + ax - 0.5, ty0 = -s * dx0 + c * dy + ay - 0.5;
    double lo = x_begin, hi = x_end - 1;
    narrow(tx0, inverse_x, picture.width(), lo, hi);
    narrow(ty0, inverse_y, picture.height(), lo, hi);
    if (!(lo <= hi)) continue;
    // Both lie in [x_begin, x_end - 1], not negative: truncating is floor,
    // and one more than that covers ceil (the trim below takes the excess).
    int first = clamped(lo, x_begin, x_end - 1);
    int last = std::min(x_end - 1, clamped(hi, x_begin, x_end - 1) + 1);
    // The fixed-point coordinates decide which samples are read: trim the
    // span's ends until its first and last sample's top-left texel lies in
    // [-1, side - 1]. Inside the span every sample then does too.
    const std::int64_t start_x = fixed(tx0 + tx_dx * first), start_y = fixed(ty0 + ty_dx * first);
    const int origin_x = first;
    const auto inside = [&](int x) {
      const std::int64_t u = start_x + (x - origin_x) * step_x, v = start_y + (x - origin_x) * step_y;
      return u >= -one && u < limit_x && v >= -one && v < limit_y;
    };
    while (first <= last && !inside(first)) ++first;
    while (last >= first && !inside(last)) --last;
    if (first > last) continue;
    blend(&canvas.at(first, y), last - first + 1, picture.origin(), picture.stride(),
          std::int32_t(start_x + (first - origin_x) * step_x), std::int32_t(start_y + (first - origin_x) * step_y),
          std::int32_t(step_x), std::int32_t(step_y));
    if (drawn) drawn->push_back({y, first, last});
  }
}

void straight_row(const Pixel* in, int count, std::uint8_t* out) {
  // c * 255 / a, rounded, for every alpha and premultiplied channel.
  static const auto table = [] {
    std::array<std::uint8_t, 256 * 256> t{};
    for (int a = 1; a < 256; ++a)
      for (int c = 0; c < 256; ++c) t[a * 256 + c] = std::uint8_t(std::min(255, (c * 255 + a / 2) / a));
    return t;
  }();
  for (int i = 0; i < count; ++i, out += 4) {
    const Pixel p = in[i];
    const unsigned a = alpha_of(p);
    const std::uint8_t* row = &table[a * 256];
    if (a == 255) {
      out[0] = std::uint8_t(red_of(p)), out[1] = std::uint8_t(green_of(p));
      out[2] = std::uint8_t(blue_of(p)), out[3] = 255;
    } else if (a == 0) {
      std::memset(out, 0, 4);
    } else {
      out[0] = row[red_of(p)], out[1] = row[green_of(p)], out[2] = row[blue_of(p)];
      out[3] = std::uint8_t(a);
    }
  }
}

RgbaImage to_rgba(const Raster& raster) {
  RgbaImage out(raster.width, raster.height);
  straight_row(raster.pixels.data(), raster.width * raster.height, out.rgba.data());
  return out;
}

}  // namespace render
