// The gauge drawn at three readings matches the committed pictures on every
// pixel within 2/255 per channel: the 8-bit fixed-point drawing differs from
// the floating-point drawing that made them by at most 1. When the
// artwork or the drawing changes on purpose, regenerate them with
// tests/render/regenerate_golden and look at them before committing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/render/gauge_fixture.h"
#include "tests/render/png_read.h"

namespace {

struct Golden {
  const char* file;
  double raw;
};

constexpr int channel_tolerance = 2;    // per channel, out of 255
constexpr double mismatched_share = 0;  // of all pixels

TEST(Golden, RenderedReadingsMatchTheCommittedPictures) {
  const Golden goldens[] = {
      {"percent_0.png", 0},
      {"raw_15990.png", 15990},
      {"percent_106.png", render::raw_from_percent(106)},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(g.file);
    const render::RgbaImage want =
        testing_png::decode(testing_png::read_file(SOURCE_ROOT "/tests/render/golden/" + std::string(g.file)));
    const render::RgbaImage got = render::to_rgba(testing_render::renderer().render(g.raw));
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int mismatched = 0, worst = 0;
    for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
      int d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(got.rgba[i + c] - want.rgba[i + c]));
      worst = std::max(worst, d);
      mismatched += d > channel_tolerance;
    }
    EXPECT_LE(mismatched, mismatched_share * got.width * got.height) << "largest channel difference " << worst;
  }
}

}  // namespace
