// Where the needles land, measured from the rendered pixels of the built
// module: each needle's direction is the centroid of the pixels that differ
// from the bare face in a ring only that needle reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/render/gauge_fixture.h"

namespace {

using testing_render::angle_between;
using testing_render::clockwise_degrees;
using testing_render::measured_degrees;

struct Point {
  double x, y, reading;
};

// The scale tables as the gauge publishes them.
constexpr double main_x = 142, main_y = 141, sub_x = 194, sub_y = 194;
const std::vector<Point> published_main_scale = {
    {141, 262, 0}, {23, 160, 30}, {104, 26, 60}, {257, 141, 100}, {255, 177, 106}};
const std::vector<Point> published_sub_scale = {{194, 230, 0}, {194, 159, 50}, {195, 230, 100}};

// The direction the host must give a needle: each point's angle about the
// pivot, unwrapped clockwise, linear between neighbours, held at the ends.
double expected_degrees(const std::vector<Point>& scale, double px, double py, double reading) {
  std::vector<double> deg;
  for (const Point& p : scale) {
    double d = clockwise_degrees(p.x - px, p.y - py);
    while (!deg.empty() && d < deg.back()) d += 360;
    deg.push_back(d);
  }
  if (reading <= scale.front().reading) return deg.front();
  for (std::size_t i = 1; i < scale.size(); ++i)
    if (reading <= scale[i].reading)
      return deg[i - 1] +
             (reading - scale[i - 1].reading) / (scale[i].reading - scale[i - 1].reading) * (deg[i] - deg[i - 1]);
  return deg.back();
}

struct GeometryCase {
  const char* name;
  double raw;
  double main_reading, sub_reading;  // what the value routines must give
};

TEST(RenderGeometry, NeedlesPointAtTheirReadingsOnTheScales) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const GeometryCase cases[] = {
      {"15990", 15990, 97.59521484375, 75},
      {"0", 0, 0, 0},
      {"1 %", 163.84, 1, 10},
      {"50 %", 8192, 50, 0},
      {"106 %", 16384 * 1.06, 106, 60},
      {"20000, past the limit", 20000, 106, 20},
      {"-100", -100, 0, 0},
      {"nan", nan, 0, 0},
  };
  auto& renderer = testing_render::renderer();
  const render::Raster& face = renderer.base();
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const render::Raster frame = renderer.render(c.raw);
    // Beyond 103 px from the main pivot only the main needle's tip reaches;
    // the sub-dial needle's pointer lies 14 to 27 px from its own pivot.
    const double main = measured_degrees(frame, face, main_x, main_y, 104, 117);
    const double sub = measured_degrees(frame, face, sub_x, sub_y, 14, 27);
    EXPECT_NEAR(angle_between(main, expected_degrees(published_main_scale, main_x, main_y, c.main_reading)), 0, 1.0)
        << "main needle at " << main;
    EXPECT_NEAR(angle_between(sub, expected_degrees(published_sub_scale, sub_x, sub_y, c.sub_reading)), 0, 1.0)
        << "sub-dial needle at " << sub;
  }
}

TEST(RenderGeometry, ReadingOf15990LiesJustShortOf100AndSubDialBetween7And8) {
  auto& renderer = testing_render::renderer();
  const render::Raster frame = renderer.render(15990);
  const double main = measured_degrees(frame, renderer.base(), main_x, main_y, 104, 117);
  // 60 at 341.7 degrees, 100 straight right: short of 100 by 2.4 % at 2.7 degrees each.
  EXPECT_GT(angle_between(main, 341.7), 0);
  EXPECT_NEAR(angle_between(90, main), 2.4 * 2.7, 1.0);
  // Figures 7 and 8 stand 252 and 288 degrees clockwise from the bottom.
  const double sub = measured_degrees(frame, renderer.base(), sub_x, sub_y, 14, 27);
  const double from_bottom = std::fmod(sub - 180 + 360, 360);
  EXPECT_GT(from_bottom, 252);
  EXPECT_LT(from_bottom, 288);
}

}  // namespace
