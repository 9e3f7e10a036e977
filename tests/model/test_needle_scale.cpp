// Angles of the gauge's two scale tables, worked out by hand: the sub-dial
// table runs a full turn, the main table three quarters and a bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/model/needle_scale.h"

namespace {

using model::NeedleScale;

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

TEST(NeedleScale, TurnBetweenTwoReadingsIsTheAnglesApartEvenALastBitApart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Across segments, past an end, from a reading held at the start.
  const double pairs[][2] = {{10, 20}, {20, 10}, {25, 80}, {0, 106}, {90, 1000}, {-5, 45}, {nan, 30}, {1000, 2000}};
  for (const auto& p : pairs)
    EXPECT_NEAR(main_scale.degrees_between(p[0], p[1]),
                std::abs(main_scale.clockwise_degrees(p[0]) - main_scale.clockwise_degrees(p[1])), 1e-9)
        << p[0] << " " << p[1];
  // Two angles near 188 degrees cannot differ by less than 3e-14; the turn
  // is the reading's last bit times the 0-to-30 segment's degrees per unit.
  const double below_3 = std::nextafter(3.0, 0.0);
  EXPECT_EQ(main_scale.clockwise_degrees(3) - main_scale.clockwise_degrees(below_3), 0);
  EXPECT_NEAR(main_scale.degrees_between(3, below_3), (3 - below_3) * (260.9285 - 180.4735) / 30, 1e-19);
  EXPECT_NEAR(sub_scale.degrees_between(29, 30), 3.6, 1e-12);
}

// A right-hand scale read counter-clockwise (right, up, left) turns back
// through up, not the long way round by the bottom; exact half turns go
// clockwise either way they are laid out.
TEST(NeedleScale, EachStepTurnsTheShorterWayAndAHalfTurnClockwise) {
  const NeedleScale counter(0, 0, {{10, 0, 0}, {0, -10, 50}, {-10, 0, 100}});
  const NeedleScale half_turns(0, 0, {{0, -10, 0}, {0, 10, 1}, {0, -10, 2}});
  const NeedleScale both_ways(0, 0, {{0, -10, 0}, {10, 0, 1}, {0, -10, 2}});
  const NeedleScale standing(0, 0, {{0, -10, 0}, {0, -20, 1}});
  // clang-format off
  const ScaleCase cases[] = {
      {&counter, 0, 90}, {&counter, 25, 45}, {&counter, 50, 0}, {&counter, 75, -45}, {&counter, 100, -90},
      {&half_turns, 0, 0}, {&half_turns, 1, 180}, {&half_turns, 2, 360},
      {&both_ways, 0.5, 45}, {&both_ways, 1, 90}, {&both_ways, 1.5, 45},
      {&standing, 0.5, 0},
  };
  // clang-format on
  for (const ScaleCase& c : cases) EXPECT_NEAR(c.scale->clockwise_degrees(c.reading), c.degrees, 1e-9) << c.reading;
  EXPECT_NEAR(counter.degrees_between(10, 90), 144, 1e-9);
  EXPECT_NEAR(both_ways.degrees_between(0.5, 1.5), 0, 1e-9);  // where it ends, not how far it went
  EXPECT_TRUE(both_ways.turns_both_ways());
  for (const NeedleScale* one_way : {&counter, &half_turns, &standing, &main_scale, &sub_scale})
    EXPECT_FALSE(one_way->turns_both_ways());
}

TEST(NeedleScale, RefusesTablesItCannotInterpolate) {
  EXPECT_THROW(NeedleScale(0, 0, {}), std::runtime_error);
  EXPECT_THROW(NeedleScale(0, 0, {{0, 10, 5}, {10, 0, 5}}), std::runtime_error);
  EXPECT_THROW(NeedleScale(0, 0, {{0, 10, 5}, {10, 0, 1}}), std::runtime_error);
}

}  // namespace
