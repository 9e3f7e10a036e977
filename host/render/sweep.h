// The gauge swept across its variables' ranges and back, as an animation;
// and a labelled contact sheet of eleven values across the same ranges.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/model/variable_ranges.h"
#include "host/render/apng.h"
#include "host/render/gauge_renderer.h"

namespace render {

struct SweepStep {
  double fraction;                     // of each range: 0 at its low end, 1 at its high end
  std::uint16_t delay_num, delay_den;  // seconds this frame stays up
};

// What a sweep runs over: each range's variable moves from its low end to
// its high end together; `fixed` holds other variables still (and
// `labels` names variables on the contact sheet).
struct Sweep {
  std::vector<model::VariableRange> ranges;
  std::map<std::uint32_t, std::uint64_t> fixed;
  std::map<std::uint32_t, std::string> labels;
  // Every variable at `fraction` of its range; the rest at 0.
  panel::VariableValues at(double fraction) const;
};

// Eased so the needle gathers speed, slows into the top, pauses, and winds
// down the same way; the loop pauses again at 0.
std::vector<SweepStep> sweep_schedule();

// The sweep as an animated PNG file's bytes, looping forever. Counts the
// frames on stderr while it works, when stderr is a terminal.
std::vector<std::uint8_t> render_sweep(GaugeRenderer& renderer, const Sweep& sweep);

struct SheetTile {
  double fraction;    // of each range
  std::string label;  // each swept variable's value, e.g. "variable 42: 75.0682"
};

// Eleven tiles, sheet_step apart from 1/2200 of the way in: from the low end
// to 99.1 % of the range, so that a needle turning once every eleventh of
// the range (a vernier) shows a different place on each tile.
inline constexpr double sheet_step = 109.0 / 1100;
std::vector<SheetTile> contact_sheet_tiles(const Sweep& sweep);

// The sheet's tiles, four to a row, each captioned with its label and each
// needle's reading, wrapped to the tile's width (the type shrinking to a
// floor first if one item would not fit a line).
RgbaImage render_contact_sheet(GaugeRenderer& renderer, const Sweep& sweep);

}  // namespace render
