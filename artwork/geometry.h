// Pivot-centred geometry in cairo's frame, where pixel (x, y) covers the
// square [x, x+1) x [y, y+1).
#pragma once

#include <cmath>
#include <numbers>

#include "artwork/dial.h"

namespace artwork {

struct Vec {
  double x, y;
};

inline Vec centre_of(Pixel p) { return {p.x + 0.5, p.y + 0.5}; }

inline double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Angle on the main scale, clockwise from straight up.
inline double main_angle(double percent) { return zero_angle + percent * degrees_per_percent; }

// The point r pixels from c in the direction `degrees` clockwise from up.
inline Vec polar(Vec c, double degrees, double r) {
  return {c.x + r * std::sin(radians(degrees)), c.y - r * std::cos(radians(degrees))};
}

// Direction of `to` seen from `from`, clockwise from up, in [0, 360).
inline double angle_to(Vec from, Vec to) {
  const double a = std::atan2(to.x - from.x, from.y - to.y) * 180.0 / std::numbers::pi;
  return a < 0 ? a + 360 : a;
}

}  // namespace artwork
