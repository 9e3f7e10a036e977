// Angles of the gauge's two scale tables, worked out by hand: the sub-dial
// table runs a full turn, the main table three quarters and a bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/render/needle_scale.h"

namespace {

using render::NeedleScale;

const NeedleScale main_scale(142, 141, {{141, 262, 0}, {23, 160, 30}, {104, 26, 60}, {257, 141, 100}, {255, 177, 106}});
const NeedleScale sub_scale(194, 194, {{194, 230, 0}, {194, 159, 50}, {195, 230, 100}});

struct ScaleCase {
  const NeedleScale* scale;
  double reading, degrees;
};

TEST(NeedleScale, InterpolatesUnwrapsAndHoldsTheEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off
  const ScaleCase cases[] = {
      {&main_scale, 0, 180.4735},     // one pixel left of straight down
      {&main_scale, 30, 260.9285},
      {&main_scale, 80, 395.8573},    // halfway from 60 (341.71) to 100 (450)
      {&main_scale, 100, 450},        // straight right, after a turn past up
      {&main_scale, 106, 467.6711},
      {&main_scale, 1000, 467.6711},  // held at the table's end
      {&main_scale, -5, 180.4735},    // held at its start
      {&main_scale, nan, 180.4735},
      {&sub_scale, 0, 180},
      {&sub_scale, 25, 270},          // straight left
      {&sub_scale, 50, 360},          // straight up, unwrapped
      {&sub_scale, 75, 449.2044},     // right: 7.5 figures round from the bottom
      {&sub_scale, 100, 538.4089},    // almost a full turn, not back to 180
  };
  // clang-format on
  for (const ScaleCase& c : cases) EXPECT_NEAR(c.scale->clockwise_degrees(c.reading), c.degrees, 1e-3) << c.reading;
}

TEST(NeedleScale, RefusesTablesItCannotInterpolate) {
  EXPECT_THROW(NeedleScale(0, 0, {}), std::runtime_error);
  EXPECT_THROW(NeedleScale(0, 0, {{0, 10, 5}, {10, 0, 5}}), std::runtime_error);
  EXPECT_THROW(NeedleScale(0, 0, {{0, 10, 5}, {10, 0, 1}}), std::runtime_error);
}

}  // namespace
