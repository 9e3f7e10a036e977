/*
 * Finds, by running frame after frame in a session, the raw values over which each needle's
 * readings cross its scale. For each variable, find_ranges probes the fixed ladder from probes()
 * through a Prober, which counts frames against one budget shared by all variables. It then judges
 * each needle that reads the variable from those readings and narrows both ends of its span with
 * bisect. range_refusal checks a range given by the user instead.
 */
#include "host/model/variable_ranges.h"

#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "host/emu/format.h"

namespace model {
namespace {

class Prober {
 public:
  Prober(panel::Session& session, std::uint32_t variable, int& frames)
      : session_(session), variable_(variable), frames_(frames) {}
  std::vector<std::optional<double>> at(double raw) {
    // The frame is counted before it runs, so the call past the budget throws without running a
    // frame.
    if (++frames_ > range_search_frames)
      throw std::runtime_error("the range search gave up after " + std::to_string(range_search_frames) +
                               " frames; give the range with --range");
    // Sets only this variable, to the raw value's bits. The result has one entry per session
    // needle, indexed like session.needles().
    return session_.frame({{{variable_, std::bit_cast<std::uint64_t>(raw)}}, 0}, false);
  }

 private:
  panel::Session& session_;
  std::uint32_t variable_;
  int& frames_;  // shared by every variable's search
};

// The probes, in increasing order.
std::vector<double> probes() {
  std::vector<double> out;
  // Powers of two from -2^52 up to -2^-20, then 0, then 2^-20 up to 2^52: 73 on each side plus 0
  // makes 147 probes, already in increasing order.
  for (int k = range_search_high_power; k >= range_search_low_power; --k) out.push_back(-std::ldexp(1.0, k));
  out.push_back(0);
  for (int k = range_search_low_power; k <= range_search_high_power; ++k) out.push_back(std::ldexp(1.0, k));
  return out;
}

// The boundary between `in` (where `inside` holds) and `out`, to the last
// bit: returns the last raw value on the `inside` side.
template <class Inside>
double bisect(Prober& probe, std::size_t needle, double in, double out, Inside inside) {
  for (int i = 0; i < range_search_halvings; ++i) {
    // Halving each end before adding keeps the midpoint finite even for ends near the largest
    // double. Once the midpoint equals an end, no double lies between the two ends.
    const double mid = in / 2 + out / 2;
    if (mid == in || mid == out) break;
    const std::optional<double> r = probe.at(mid)[needle];
    (r && inside(*r) ? in : out) = mid;
  }
  return in;
}

}  // namespace

std::string range_refusal(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return "its ends must be finite";
  if (!(low < high)) return "it is empty: LO must be below HI";
  for (double end : {low, high})
    if (end != 0 && !std::isnormal(end))
      return "its end " + emu::shortest(end) +
             " is denormal (nonzero and below 2.2250738585072014e-308): give 0 or a normal number";
  // Finite ends can still overflow when subtracted, for example -1e308 to 1e308.
  if (!std::isfinite(high - low)) return "its width is past the largest double (1.7976931348623157e308)";
  return {};
}

RangeSearch find_ranges(panel::Session& session, const Module& module, const std::vector<std::uint32_t>& variables) {
  RangeSearch result;
  int frames = 0;
  const std::vector<double> xs = probes();
  const std::vector<panel::SessionNeedle>& needles = session.needles();
  for (const std::uint32_t variable : variables) {
    Prober probe(session, variable, frames);
    std::vector<std::vector<std::optional<double>>> seen;
    for (double x : xs) seen.push_back(probe.at(x));
    bool found = false;
    double low = 0, high = 0;
    std::size_t index_in_gauge = 0, last_gauge = 0;
    for (std::size_t n = 0; n < needles.size(); ++n) {
      // The position counts all of the gauge's needles, including those that read other variables,
      // and starts again at 0 whenever the gauge index changes.
      if (needles[n].gauge != last_gauge) index_in_gauge = 0, last_gauge = needles[n].gauge;
      const std::size_t place = index_in_gauge++;
      if (needles[n].variable != variable) continue;
      const std::string name = "needle " + std::to_string(needles[n].resource) + " (variable " +
                               std::to_string(variable) + ", tree " + needles[n].place + ")";
      // The needle's scale in the model: the same gauge, the same place among its needles.
      const Element* element = nullptr;
      std::size_t k = 0;
      // Picks the model's element at the same position, counting needle elements only.
      for (const Element& e : module.gauges.at(needles[n].gauge).elements)
        if (e.is_needle() && k++ == place) element = &e;
      if (!element || element->scale.size() < 2) {
        result.notes.push_back(name + ": its scale has fewer than two marks; left out");
        continue;
      }
      const double first = element->scale.front().reading, last = element->scale.back().reading;
      bool rises = true, falls = true;
      for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        const auto &a = seen[i][n], &b = seen[i + 1][n];
        // A missing or NaN reading at any probe clears both directions, so the needle is reported
        // below as turning back.
        if (!a || !b || std::isnan(*a) || std::isnan(*b)) {
          rises = falls = false;
          break;
        }
        // Equal neighbours count both ways, so a needle that stays flat at every probe both rises
        // and falls; the rises == falls test below refuses that case.
        rises = rises && *b >= *a;
        falls = falls && *b <= *a;
      }
      if (!rises && !falls) {
        result.notes.push_back(name + ": turns back on itself (a vernier?); left out of the range");
        continue;
      }
      // As the raw value grows the needle leaves one end (`from`) for the other (`to`).
      const auto at_from = [&](double r) { return rises ? r <= first : r >= last; };
      const auto at_to = [&](double r) { return rises ? r >= last : r <= first; };
      std::optional<std::size_t> from, to;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        // `to` becomes the first probe at the far end, and `from` the last probe at the near end
        // before it. For example, rising over a scale of 0 to 100 with readings 0, 0, 40, 100, 100
        // gives from = 1 and to = 3.
        if (!to && at_to(*seen[i][n])) to = i;
        if (!to && at_from(*seen[i][n])) from = i;
      }
      if (!from || !to || *from + 1 > *to || rises == falls) {
        result.notes.push_back(name + ": does not cross its whole scale between -2^" +
                               std::to_string(range_search_high_power) + " and 2^" +
                               std::to_string(range_search_high_power) + "; left out");
        continue;
      }
      // The low end is narrowed between the last near-end probe and the probe after it. The high
      // end is narrowed between the first far-end probe and the one before it, with `in` above
      // `out`, so that search runs downwards.
      const double lo = bisect(probe, n, xs[*from], xs[*from + 1], at_from);
      const double hi = bisect(probe, n, xs[*to], xs[*to - 1], [&](double r) { return at_to(r); });
      // If lo is not below hi, the needle leaves one end and reaches the other with no raw value
      // in between.
      if (!(lo < hi)) {
        result.notes.push_back(name + ": jumps from one end of its scale to the other at " + emu::shortest(lo) +
                               "; left out");
        continue;
      }
      // A variable's range runs from the lowest lo to the highest hi over all of its kept needles.
      low = found ? std::min(low, lo) : lo;
      high = found ? std::max(high, hi) : hi;
      found = true;
    }
    if (found)
      result.ranges.push_back({variable, low, high});
    else
      result.missing.push_back(variable);
  }
  return result;
}

}  // namespace model
