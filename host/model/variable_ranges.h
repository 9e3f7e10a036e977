// The raw values over which a module's needles travel their scales, found by
// running their value routines: for each variable, the union of the spans
// over which each needle that reads it moves from one end of its scale to
// the other, never turning back.
//
// The search, per variable (every other variable at 0): one frame at 0 and
// at +-2^k for k from range_search_low_power to range_search_high_power; a
// needle whose readings there do not all rise (or all fall) turns back, like
// a vernier, and is left out. For the others, each end of the span is
// narrowed by bisection between the probes on either side of it (at most
// range_search_halvings frames each). At most range_search_frames frames in
// all; each value routine runs within the sandbox's instruction budget.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/model/module_model.h"
#include "host/panel/session.h"

namespace model {

inline constexpr int range_search_low_power = -20, range_search_high_power = 52;
inline constexpr int range_search_halvings = 64;
inline constexpr int range_search_frames = 8192;

struct VariableRange {
  std::uint32_t variable = 0;
  double low = 0, high = 0;  // low < high, both finite
};

// Why the range LO:HI cannot be stepped through, or empty when it can: an
// end not finite, the ends not in order, an end below the smallest normal
// double but zero (the steps over it would not be), or a width
// (HI - LO) past the largest double.
std::string range_refusal(double low, double high);

struct RangeSearch {
  std::vector<VariableRange> ranges;   // variables found, in the order asked
  std::vector<std::string> notes;      // each needle left out, and why
  std::vector<std::uint32_t> missing;  // variables no needle gave a span for
};

// Searches each of `variables` through `session` (whose needles are those of
// `module`). Throws std::runtime_error past range_search_frames, and lets a
// value routine's fault (emu::Error) through.
RangeSearch find_ranges(panel::Session& session, const Module& module, const std::vector<std::uint32_t>& variables);

}  // namespace model
