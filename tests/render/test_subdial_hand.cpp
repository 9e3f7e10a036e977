// The sub-dial hand read against its own ticks, from the rendered pixels of
// the built module: at every whole-percent reading the hand lies along a
// tick, and it must still stand out from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "tests/render/gauge_fixture.h"

namespace {

constexpr int pivot = 194;  // the sub-dial's pivot pixel, both axes

double grey(const render::Raster& picture, int x, int y) { return render::green_of(picture.at(x, y)); }

// A pixel's centre in a frame turned to `degrees` (clockwise from up) about
// the pivot's centre: how far out along that ray, and how far to its right.
struct Polar {
  double along, across;
};
Polar polar_of(int x, int y, double degrees) {
  const double a = degrees * std::numbers::pi / 180, s = std::sin(a), c = std::cos(a);
  const double dx = x - pivot, dy = y - pivot;
  return {dx * s - dy * c, dx * c + dy * s};
}

// Pixels about the pivot, out to past the ticks' outer end.
template <class Visit>
void each_pixel(Visit visit) {
  for (int y = pivot - 40; y <= pivot + 40; ++y)
    for (int x = pivot - 40; x <= pivot + 40; ++x) visit(x, y);
}

struct Contrast {
  double ink = 0;               // brightest tick pixel beyond the hand's tip
  double body = 255;            // darkest pixel on the hand's axis, 14 to 24 px out
  double tip = 0;               // brightest pixel on the axis of the point
  double edge[2] = {255, 255};  // darkest pixel beside the point, each side
};

// The pointer's light body reaches 24.5 px out, its dark-edged point on to
// 27, into the tick, which runs 25 to 37 px out.
Contrast measure(const render::Raster& frame, double hand, double tick) {
  Contrast c;
  each_pixel([&](int x, int y) {
    const Polar t = polar_of(x, y, tick), h = polar_of(x, y, hand);
    const double g = grey(frame, x, y), across = std::abs(h.across);
    if (t.along >= 29 && t.along <= 36 && std::abs(t.across) <= 0.5) c.ink = std::max(c.ink, g);
    if (h.along >= 14 && h.along <= 24 && across <= 0.5) c.body = std::min(c.body, g);
    if (h.along >= 24.5 && h.along <= 27 && across <= 0.5) c.tip = std::max(c.tip, g);
    if (h.along >= 24.5 && h.along <= 27 && across > 0.5 && across <= 1.5) {
      double& edge = c.edge[h.across > 0];
      edge = std::min(edge, g);
    }
  });
  return c;
}

TEST(SubDialHand, StandsOutFromTheTickItLiesAlong) {
  auto& renderer = testing_render::renderer();
  for (int tick = 0; tick < 10; ++tick) {
    // N1 60.x %: the main needle points up, clear of the sub-dial; half a
    // tenth in, so the vernier's truncation lands on the whole percent.
    const double raw = (600 + 10 * tick + 0.5) * 16384 / 1000;
    SCOPED_TRACE(testing::Message() << "sub-dial at " << tick);
    const render::Raster frame = renderer.render(raw);
    const double hand = testing_render::measured_degrees(frame, renderer.base(), pivot, pivot, 14, 24);
    const double tick_degrees = std::fmod(180 + 36 * tick, 360);
    ASSERT_NEAR(testing_render::angle_between(hand, tick_degrees), 0, 1.5);
    const Contrast c = measure(frame, hand, tick_degrees);
    std::printf(
        "sub-dial %d: tick %.0f; hand body %.0f at its darkest, point %.0f at its brightest;"
        " edges %.0f and %.0f\n",
        tick, c.ink, c.body, c.tip, c.edge[0], c.edge[1]);
    // The body outshines the tick by 30 levels, and where the point enters
    // the tick both its sides are dark: no run of tick-grey joins the two.
    EXPECT_GE(c.ink, 190) << "not measuring a tick";
    EXPECT_GE(c.body, c.ink + 30);
    EXPECT_LE(c.edge[0], c.ink - 60) << "left edge merges with the tick";
    EXPECT_LE(c.edge[1], c.ink - 60) << "right edge merges with the tick";
  }
}

}  // namespace
