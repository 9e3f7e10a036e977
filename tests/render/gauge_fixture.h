// The built module loaded by the emulated host, drawn at 1x, and the helpers
// the rendered-pixel tests share.
#pragma once
#include <cmath>
#include <limits>
#include <numbers>

#include "host/panel/host.h"
#include "host/render/gauge_renderer.h"

namespace testing_render {

// One load per test program: drawing is what these tests vary.
inline panel::Host& host() {
  static panel::Host h(GAUGE_FILE);
  return h;
}
// The session the drawing runs in, opened by the first frame.
inline panel::Session& session() {
  static const model::Module m = model::read_module(host(), GAUGE_FILE);
  static panel::Session s(host(), m);
  return s;
}
inline render::GaugeRenderer& renderer() {
  static render::GaugeRenderer r(session(), model::read_module(host(), GAUGE_FILE), 1);
  return r;
}

// Clockwise from straight up, screen y growing downwards, in [0, 360).
inline double clockwise_degrees(double dx, double dy) {
  const double d = std::atan2(dx, -dy) * 180 / std::numbers::pi;
  return d < 0 ? d + 360 : d;
}

// a - b folded into [-180, 180).
inline double angle_between(double a, double b) { return std::remainder(a - b, 360.0); }

// Direction of the changed pixels between radii lo and hi about (cx, cy),
// weighted by how much they changed; NaN when nothing changed there.
inline double measured_degrees(const render::Raster& frame, const render::Raster& face, double cx, double cy, double lo,
                               double hi) {
  double sx = 0, sy = 0, total = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const double dx = x + 0.5 - (cx + 0.5), dy = y + 0.5 - (cy + 0.5);
      const double r = std::hypot(dx, dy);
      if (r < lo || r > hi) continue;
      const render::Pixel a = frame.at(x, y), b = face.at(x, y);
      const auto diff = [](unsigned p, unsigned q) { return std::abs(int(p) - int(q)) / 255.0; };
      const double w = diff(render::red_of(a), render::red_of(b)) + diff(render::green_of(a), render::green_of(b)) +
                       diff(render::blue_of(a), render::blue_of(b));
      if (w < 0.05) continue;
      sx += w * dx / r, sy += w * dy / r, total += w;
    }
  }
  return total > 0 ? clockwise_degrees(sx, sy) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace testing_render
