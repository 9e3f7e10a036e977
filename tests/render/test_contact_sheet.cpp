// The contact sheet's readings, checked against the built module: each label
// is what the gauge shows at the tile's reading, and the vernier differs from
// tile to tile.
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

  const std::vector<render::SheetTile> tiles = render::contact_sheet_tiles();
  std::set<int> verniers;
  double lowest = 1e9, highest = -1e9;
  for (const render::SheetTile& t : tiles) {
    SCOPED_TRACE(t.label);
    const double raw = render::raw_from_percent(t.percent);
    const double percent = host.call_value_routine(main, raw);
    const int vernier = int(host.call_value_routine(sub, raw));
    // The label reads whole percent and the vernier's tenth.
    int whole = 0, tenth = 0;
    ASSERT_EQ(std::sscanf(t.label.c_str(), "%d.%d %%", &whole, &tenth), 2);
    EXPECT_EQ(vernier, (whole % 10) * 10 + tenth);
    EXPECT_EQ(int(std::floor(std::min(percent, 106.0))), std::min(whole, 106));
    verniers.insert(vernier);
    lowest = std::min(lowest, percent), highest = std::max(highest, percent);
  }
  EXPECT_EQ(verniers.size(), tiles.size());
  EXPECT_NEAR(lowest, 0, 0.1);  // the bottom of the scale
  EXPECT_EQ(highest, 106);      // held at the red limit
}

}  // namespace
