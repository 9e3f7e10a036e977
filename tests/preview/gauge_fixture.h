// The built module loaded by the emulated host, drawn at 1x, and the helpers
// the rendered-pixel tests share.
#pragma once
#include <cmath>
#include <numbers>

#include "host/emu/host.h"
#include "preview/gauge_renderer.h"

namespace testing_preview {

// One load per test program: drawing is what these tests vary.
inline preview::GaugeRenderer& renderer() {
  static emu::Host host(GAUGE_FILE);
  static preview::GaugeRenderer r(host, 1);
  return r;
}

// Clockwise from straight up, screen y growing downwards, in [0, 360).
inline double clockwise_degrees(double dx, double dy) {
  const double d = std::atan2(dx, -dy) * 180 / std::numbers::pi;
  return d < 0 ? d + 360 : d;
}

// a - b folded into [-180, 180).
inline double angle_between(double a, double b) {
  return std::remainder(a - b, 360.0);
}

}  // namespace testing_preview
