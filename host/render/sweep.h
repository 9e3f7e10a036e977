// The engine spooling up from 0 past the red limit to 110 % and back down,
// as an animation; and a labelled contact sheet of readings across the same
// range that also turn the vernier once round.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/render/apng.h"
#include "host/render/gauge_renderer.h"

namespace render {

struct SweepStep {
  double percent;
  std::uint16_t delay_num, delay_den;  // seconds this frame stays up
};

inline constexpr double sweep_top_percent = 110;

// Eased so the needle gathers speed, slows into the top, pauses, and winds
// down the same way; the loop pauses again at 0.
std::vector<SweepStep> sweep_schedule();

// The sweep as an animated PNG file's bytes, looping forever. Counts the
// frames on stderr while it works, when stderr is a terminal.
std::vector<std::uint8_t> render_sweep(GaugeRenderer& renderer);

struct SheetTile {
  double percent;     // drawn at this reading
  std::string label;  // the reading as the gauge shows it, e.g. "32.7 %"
};

// 0, 10.9, 21.8, ..., 109.0 %: the main needle crosses its whole scale to
// past the red limit while the vernier steps 0.9 % at a time from 0 to 9,
// so no two sub-dials look alike.
std::vector<SheetTile> contact_sheet_tiles();

// The sheet's tiles, four to a row, each labelled with its reading.
RgbaImage render_contact_sheet(GaugeRenderer& renderer);

}  // namespace render
