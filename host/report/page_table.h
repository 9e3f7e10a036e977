// Everything the live page looks up instead of computing: for each input
// it offers, each needle's reading as the module returned it (shortest
// round-trip text) and the angle the renderer turns the needle's picture by.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/render/gauge_renderer.h"

namespace report {

// One input of the host variable and what the gauge shows for it.
struct State {
  std::string raw;                    // the input as `gaugehost read --raw` takes it
  std::vector<std::string> readings;  // one per needle, tree order
  std::vector<double> degrees;        // the picture's turn, clockwise, tree order
};

struct Needle {
  std::uint32_t resource = 0;                // bitmap number, as `gaugehost read` names the needle
  const render::Picture* picture = nullptr;  // owned by the renderer
  render::Placement where;                   // without its angle
};

struct SweepFrame {
  std::size_t state;  // index into Table::states
  int milliseconds;
};

struct Special {
  std::size_t state;
  std::string label;  // e.g. "not a number"
};

struct Table {
  int max_raw = 0;            // states 0..max_raw are the integer raw values
  std::vector<State> states;  // integers first, then specials, then sweep frames
  std::vector<Needle> needles;
  std::vector<Special> specials;
  std::vector<SweepFrame> sweep;  // the spool-up of the animated sweep, one loop
};

// Has `renderer` lay out the gauge of `module` (the model it was made from)
// for each integer raw value from 0 to the top of the sweep, the special
// inputs and the sweep's own frames. Throws std::runtime_error when a static
// picture lies above a needle: the page draws one base picture and then the
// needles.
Table build_table(const model::Module& module, render::GaugeRenderer& renderer);

}  // namespace report
