// The contact sheet over the built module's range as its build gives it (0
// to 110 % of 16384): each label is the tile's value, the main needle crosses
// its whole scale and the vernier differs from tile to tile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "host/panel/record_walker.h"
#include "host/render/sweep.h"
#include "tests/render/gauge_fixture.h"

namespace {

TEST(ContactSheet, LabelsAreTheGaugesReadingsAndEverySubDialDiffers) {
  panel::Host& host = testing_render::host();
  const std::vector<panel::Element> elements = panel::walk_records(host).gauges.at(0).elements;
  ASSERT_EQ(elements.size(), 3u);
  const std::uint32_t main = elements[2].address, sub = elements[1].address;

  const render::Sweep sweep{{{135, 0, 18022.4}}, {}, {{135, "Engine speed"}}};
  const std::vector<render::SheetTile> tiles = render::contact_sheet_tiles(sweep);
  ASSERT_EQ(tiles.size(), 11u);
  std::set<int> verniers;
  double lowest = 1e9, highest = -1e9;
  for (const render::SheetTile& t : tiles) {
    SCOPED_TRACE(t.label);
    const double raw = 18022.4 * t.fraction;
    const double percent = host.call_value_routine(main, raw);
    const int vernier = int(host.call_value_routine(sub, raw));
    double labelled = 0;
    ASSERT_EQ(std::sscanf(t.label.c_str(), "Engine speed: %lf", &labelled), 1);
    EXPECT_NEAR(labelled, raw, raw * 1e-5);  // six figures
    verniers.insert(vernier);
    lowest = std::min(lowest, percent), highest = std::max(highest, percent);
  }
  EXPECT_EQ(verniers.size(), tiles.size());
  EXPECT_NEAR(lowest, 0, 0.1);  // the bottom of the scale
  EXPECT_EQ(highest, 106);      // held at the red limit
}

}  // namespace
