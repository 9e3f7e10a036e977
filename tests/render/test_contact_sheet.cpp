// The contact sheet over the built module's range as its build gives it (0
// to 110 % of 16384): each label is the tile's value, the main needle crosses
// its whole scale and the vernier differs from tile to tile; captions too
// long for a tile wrap inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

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

// Tiles are 283 wide with 12-pixel gaps, four to a row; a caption that
// spilled over its tile would light the gap columns beside it.
TEST(ContactSheet, ALongLabelWrapsInsideItsTile) {
  const std::string label(150, 'W');
  const render::Sweep sweep{{{135, 0, 18022.4}}, {}, {{135, label}}};
  const render::RgbaImage sheet = render::render_contact_sheet(testing_render::renderer(), sweep);
  const int tile = testing_render::renderer().width(), height = testing_render::renderer().height(), gap = 12;
  ASSERT_EQ(sheet.width, gap + 4 * (tile + gap));
  const std::uint8_t* background = sheet.pixel(0, 0);
  int lit_in_captions = 0;
  for (int y = gap + height; y < sheet.height; ++y)
    for (int x = 0; x < sheet.width; ++x) {
      const bool in_gap = (x % (tile + gap)) < gap;
      const bool differs = !std::equal(background, background + 4, sheet.pixel(x, y));
      if (in_gap)
        ASSERT_FALSE(differs) << "caption ink in the gap at " << x << "," << y;
      else
        lit_in_captions += differs;
    }
  // Every W of the label and the readings were written somewhere.
  EXPECT_GT(lit_in_captions, 150 * 20);
}

}  // namespace
