#include "preview/raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace preview {
namespace {

// Bilinear sample at texel coordinates (tx, ty): texel (i, j) has its centre
// at (i, j); anything outside the picture is transparent.
Premultiplied sample(const Raster& p, double tx, double ty) {
  const double fx0 = std::floor(tx), fy0 = std::floor(ty);
  const int x0 = int(fx0), y0 = int(fy0);
  const float fx = float(tx - fx0), fy = float(ty - fy0);
  const auto texel = [&](int x, int y) {
    return (x < 0 || y < 0 || x >= p.width || y >= p.height) ? Premultiplied{} : p.at(x, y);
  };
  const Premultiplied a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1),
                      d = texel(x0 + 1, y0 + 1);
  const float wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), wc = (1 - fx) * fy, wd = fx * fy;
  return {a.r * wa + b.r * wb + c.r * wc + d.r * wd, a.g * wa + b.g * wb + c.g * wc + d.g * wd,
          a.b * wa + b.b * wb + c.b * wc + d.b * wd, a.a * wa + b.a * wb + c.a * wc + d.a * wd};
}

}  // namespace

void composite(Raster& canvas, const Raster& picture, const Placement& where) {
  const double angle = where.clockwise_degrees * std::numbers::pi / 180;
  const double c = std::cos(angle), s = std::sin(angle);
  // With y growing downwards, (x, y) -> (c x - s y, s x + c y) turns clockwise.
  const double ax = where.anchor_x + 0.5, ay = where.anchor_y + 0.5;
  const double px = where.target_x + 0.5, py = where.target_y + 0.5;

  // The canvas pixels the turned picture can touch.
  double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
  for (const double cx : {0.0, double(picture.width)}) {
    for (const double cy : {0.0, double(picture.height)}) {
      const double dx = cx - ax, dy = cy - ay;
      const double fx = (px + c * dx - s * dy) * where.scale;
      const double fy = (py + s * dx + c * dy) * where.scale;
      lo_x = std::min(lo_x, fx), hi_x = std::max(hi_x, fx);
      lo_y = std::min(lo_y, fy), hi_y = std::max(hi_y, fy);
    }
  }
  const int x_begin = std::max(0, int(std::floor(lo_x)) - 1);
  const int y_begin = std::max(0, int(std::floor(lo_y)) - 1);
  const int x_end = std::min(canvas.width, int(std::ceil(hi_x)) + 1);
  const int y_end = std::min(canvas.height, int(std::ceil(hi_y)) + 1);

  // Along a canvas row the picture coordinates move linearly with x, so each
  // row only visits the span where they can fall inside the picture.
  const double tx_dx = c / where.scale, ty_dx = -s / where.scale;
  const auto narrow = [](double start, double step, double limit, double& lo, double& hi) {
    // Keeps the x for which -1 < start + step * x < limit.
    if (std::abs(step) < 1e-12) {
      if (start <= -1 || start >= limit) hi = lo - 1;
      return;
    }
    double a = (-1 - start) / step, b = (limit - start) / step;
    if (a > b) std::swap(a, b);
    lo = std::max(lo, a), hi = std::min(hi, b);
  };
  for (int y = y_begin; y < y_end; ++y) {
    // Picture texel coordinates of this row's pixel at x = 0.
    const double dx0 = 0.5 / where.scale - px, dy = (y + 0.5) / where.scale - py;
    const double tx0 = c * dx0 + s * dy + ax - 0.5, ty0 = -s * dx0 + c * dy + ay - 0.5;
    double lo = x_begin, hi = x_end - 1;
    narrow(tx0, tx_dx, picture.width, lo, hi);
    narrow(ty0, ty_dx, picture.height, lo, hi);
    const int first = std::max(x_begin, int(std::floor(lo)));
    const int last = std::min(x_end - 1, int(std::ceil(hi)));
    for (int x = first; x <= last; ++x) {
      const Premultiplied src = sample(picture, tx0 + tx_dx * x, ty0 + ty_dx * x);
      if (src.a <= 0) continue;
      Premultiplied& dst = canvas.at(x, y);
      const float keep = 1 - src.a;
      dst = {src.r + dst.r * keep, src.g + dst.g * keep, src.b + dst.b * keep,
             src.a + dst.a * keep};
    }
  }
}

RgbaImage to_rgba(const Raster& raster) {
  RgbaImage out(raster.width, raster.height);
  const auto byte = [](float v) { return std::uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const Premultiplied& p = raster.at(x, y);
      std::uint8_t* o = out.pixel(x, y);
      o[3] = byte(p.a);
      if (o[3] == 0) {
        o[0] = o[1] = o[2] = 0;
        continue;
      }
      o[0] = byte(p.r / p.a), o[1] = byte(p.g / p.a), o[2] = byte(p.b / p.a);
    }
  }
  return out;
}

}  // namespace preview
