// Everything the live page looks up instead of computing: for each input of
// each variable it offers, each needle's reading as the module returned it
// (shortest round-trip text) and the angle the renderer turns the needle's
// picture by. A needle is shown at the values of its own variable.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/model/variable_ranges.h"
#include "host/render/gauge_renderer.h"

namespace render {

// The most grid values the page offers, shared among its variables.
inline constexpr std::int64_t page_grid_values = 20000;
// The most readings the page holds, all needles together: past it, each
// variable gets fewer grid values (the page's size and the time to build it
// grow with this).
inline constexpr std::int64_t page_table_cells = 1'000'000;

struct PageSpecial {
  std::size_t state;  // index into its PageVariable::raws
  std::string label;  // what its link says, e.g. "not a number (nan)"
};

// One variable as the page offers it: a grid of evenly spaced values over
// its range (a power of ten apart), then special inputs and the sweep's own.
struct PageVariable {
  std::uint32_t id = 0;
  std::string label;              // as given, or empty
  double low = 0, high = 0;       // the range
  double first = 0, step = 1;     // the grid: first, first + step, ...
  std::size_t count = 0;          // grid values: states 0..count-1
  std::vector<std::string> raws;  // each state's input, as `gaugehost read --raw` takes it
  std::vector<PageSpecial> specials;
  std::size_t initial = 0;  // the state shown first
};

struct PageNeedle {
  std::size_t gauge = 0, variable = 0;       // indices into PageTable::gauges, PageTable::variables
  std::uint32_t resource = 0;                // bitmap number, as `gaugehost read` names the needle
  const render::Picture* picture = nullptr;  // owned by the renderer
  render::Placement where;                   // without its angle
  std::vector<std::string> readings;         // one per state of its variable
  std::vector<double> degrees;               // the picture's turn, clockwise, likewise
};

struct PageGauge {
  std::string name;                      // module-supplied
  const render::Raster* base = nullptr;  // owned by the renderer
};

struct PageSweepFrame {
  std::vector<std::size_t> states;  // one per variable
  int milliseconds;
};

struct PageTable {
  std::int64_t grid_most = 0;  // the most grid values each variable was allowed
  std::string thinned;         // why that is fewer than usual, or empty
  std::vector<PageVariable> variables;
  std::vector<PageGauge> gauges;
  std::vector<PageNeedle> needles;  // gauge by gauge, tree order, as `gaugehost read` lists them
  std::vector<PageSweepFrame> sweep;
};

struct PageTableInput {
  std::vector<model::VariableRange> ranges;  // one for each variable the needles read
  std::map<std::uint32_t, std::string> labels;
  std::map<std::uint32_t, std::uint64_t> initial;  // values shown first (default: the grid's middle)
  // The instructions the table's frames may run together: where a frame
  // costs more than page_grid_values of them allow, the grid is coarser.
  std::uint64_t instructions = UINT64_MAX;
};

// Runs one frame of `session` for each state of each variable (every other
// variable at 0) and has each of `renderers` (one per gauge of `module`, in
// order, over `session`) place its needles. Throws std::runtime_error when a
// static picture lies above a needle (the page draws one base picture and
// then the needles), and std::invalid_argument for an initial value the page
// does not offer. Throws emu::Error (budget.command-instructions) when even
// the fewest frames the page needs would run past input.instructions.
PageTable build_page_table(const model::Module& module, panel::Session& session,
                           const std::vector<render::GaugeRenderer*>& renderers, const PageTableInput& input);

}  // namespace render
