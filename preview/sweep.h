// The engine spooling up from 0 past the red limit to 110 % and back down,
// as an animation, and the same range as a labelled contact sheet.
#pragma once
#include <cstdint>
#include <vector>

#include "preview/apng.h"
#include "preview/gauge_renderer.h"

namespace preview {

struct SweepStep {
  double percent;
  std::uint16_t delay_num, delay_den;  // seconds this frame stays up
};

inline constexpr double kSweepTopPercent = 110;

// Eased so the needle gathers speed, slows into the top, pauses, and winds
// down the same way; the loop pauses again at 0.
std::vector<SweepStep> sweep_schedule();

// The sweep as an animated PNG file's bytes, looping forever. Counts the
// frames on stderr while it works, when stderr is a terminal.
std::vector<std::uint8_t> render_sweep(GaugeRenderer& renderer);

// Readings 0, 10, ..., 110 %, four to a row, each labelled with its reading.
RgbaImage render_contact_sheet(GaugeRenderer& renderer);

}  // namespace preview
