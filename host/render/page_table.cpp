#include "host/render/page_table.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/emu/error_codes.h"
#include "host/emu/format.h"
#include "host/emu/sandbox.h"
#include "host/render/sweep.h"

namespace render {
namespace {

// Each variable's special inputs, in the order the page lists them.
constexpr const char* special_inputs[] = {"below the range", "minus infinity", "not a number", "plus infinity",
                                          "just past the range"};
// Fewer grid values than this a variable would show too little to be a page.
constexpr std::int64_t min_grid_values = 10;

// The grid over [low, high]: a power of ten apart, at most `most` values,
// each distinct from the next. Where the doubles at the range's magnitude
// lie further apart than the power `most` asks for, the grid steps by the
// smallest power of ten they can tell apart instead (fewer values).
void lay_grid(PageVariable& v, std::int64_t most) {
  const double magnitude = std::max(std::abs(v.low), std::abs(v.high));
  const double gap = std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
  int power = int(std::ceil(std::log10((v.high - v.low) / double(most))));
  power = std::max(power, int(std::ceil(std::log10(2 * gap))));
  // The texts are k / 10^n: 10^n must itself be a normal double.
  if (power < -307 || power > 308)
    throw std::runtime_error("variable " + std::to_string(v.id) + "'s range " + emu::shortest(v.low) + ":" +
                             emu::shortest(v.high) + " cannot be stepped by a power of ten");
  // k / 10^n is the double nearest the decimal, as parsing its text gives.
  const auto value = [power](double k) { return power >= 0 ? k * std::pow(10.0, power) : k / std::pow(10.0, -power); };
  double k0 = std::ceil(power >= 0 ? v.low / std::pow(10.0, power) : v.low * std::pow(10.0, -power));
  double k1 = std::floor(power >= 0 ? v.high / std::pow(10.0, power) : v.high * std::pow(10.0, -power));
  // The quotients above are off by a rounding at most: a step or two mends them.
  for (int i = 0; i < 2 && value(k0) < v.low; ++i) ++k0;
  for (int i = 0; i < 2 && value(k0 - 1) >= v.low; ++i) --k0;
  for (int i = 0; i < 2 && value(k1) > v.high; ++i) --k1;
  for (int i = 0; i < 2 && value(k1 + 1) <= v.high; ++i) ++k1;
  v.first = value(k0);
  v.step = power >= 0 ? std::pow(10.0, power) : 1 / std::pow(10.0, -power);
  v.count = k1 >= k0 ? std::size_t(k1 - k0 + 1) : 0;
  if (v.count > std::size_t(most) + 2)
    throw std::runtime_error("variable " + std::to_string(v.id) + "'s range " + emu::shortest(v.low) + ":" +
                             emu::shortest(v.high) + " cannot be laid out in at most " + std::to_string(most) +
                             " distinct values");
  double last = -std::numeric_limits<double>::infinity();
  for (double k = k0; k <= k1; ++k) {
    const double x = value(k);
    if (!(x > last))
      throw std::runtime_error("variable " + std::to_string(v.id) + "'s range " + emu::shortest(v.low) + ":" +
                               emu::shortest(v.high) + " cannot be laid out in distinct values");
    last = x;
    v.raws.push_back(emu::shortest(x));
  }
}

}  // namespace

PageTable build_page_table(const model::Module& module, panel::Session& session,
                           const std::vector<render::GaugeRenderer*>& renderers, const PageTableInput& input) {
  PageTable table;
  for (std::size_t g = 0; g < renderers.size(); ++g)
    table.gauges.push_back({module.gauges.at(renderers[g]->gauge()).name, &renderers[g]->base()});
  // The needles are the drawing's own steps, gauge by gauge; that first
  // frame's cost says how many frames the budget allows.
  emu::Sandbox& sandbox = session.host().sandbox();
  const std::uint64_t before = sandbox.total_instruction_count();
  const std::vector<std::optional<double>> zero = session.frame({}, true);
  const std::uint64_t cost = std::max<std::uint64_t>(1, sandbox.total_instruction_count() - before);
  const std::int64_t variables = std::int64_t(std::max<std::size_t>(1, input.ranges.size()));
  const std::int64_t besides = variables * std::int64_t(std::size(special_inputs) + render::sweep_schedule().size());
  const std::int64_t affordable = std::int64_t(std::min<std::uint64_t>(input.instructions / cost, INT64_MAX / 2));
  const std::int64_t usual = std::max<std::int64_t>(100, page_grid_values / variables);
  std::int64_t most = usual;
  if (affordable - besides < most * variables) {
    most = (affordable - besides) / variables;
    if (most < min_grid_values)
      throw emu::Error(emu::error_code::command_instructions,
                       "a frame runs " + std::to_string(cost) + " instructions: the page's fewest " +
                           std::to_string((min_grid_values * variables + besides)) +
                           " frames would run past the budget left for all calls of this command, " +
                           std::to_string(input.instructions) + " instructions");
    table.thinned = "a frame runs " + std::to_string(cost) + " instructions, and the command's budget allows " +
                    std::to_string(affordable) + " frames";
  }
  // Each needle holds a reading and an angle for each value: the page's size grows with both.
  const std::int64_t needles = std::int64_t(std::max<std::size_t>(1, session.needles().size()));
  if (most * needles > page_table_cells) {
    most = std::max(min_grid_values, page_table_cells / needles);
    table.thinned =
        std::to_string(needles) + " needles share the page's " + std::to_string(page_table_cells) + " readings";
  }
  table.grid_most = most;
  for (const model::VariableRange& r : input.ranges) {
    PageVariable v;
    v.id = r.variable, v.low = r.low, v.high = r.high;
    if (const auto l = input.labels.find(r.variable); l != input.labels.end()) v.label = l->second;
    lay_grid(v, most);
    table.variables.push_back(std::move(v));
  }

  for (std::size_t g = 0; g < renderers.size(); ++g) {
    // The session lists the gauge's needles in the order the drawing places them.
    std::vector<const panel::SessionNeedle*> own;
    for (const panel::SessionNeedle& s : session.needles())
      if (s.gauge == renderers[g]->gauge()) own.push_back(&s);
    std::size_t j = 0;
    for (const render::DrawStep& step : renderers[g]->place(zero)) {
      if (!step.reading) throw std::runtime_error("a static picture lies above a needle, which the page cannot draw");
      const panel::SessionNeedle& s = *own.at(j++);
      PageNeedle n;
      n.gauge = g, n.resource = s.resource;
      n.picture = step.picture, n.where = step.where;
      n.variable = table.variables.size();
      for (std::size_t i = 0; i < table.variables.size(); ++i)
        if (table.variables[i].id == s.variable) n.variable = i;
      if (n.variable == table.variables.size())
        throw std::invalid_argument("no range for variable " + std::to_string(s.variable));
      table.needles.push_back(std::move(n));
    }
  }

  const auto add = [&](std::size_t vi, double raw, std::string text) {
    PageVariable& v = table.variables[vi];
    const std::vector<std::optional<double>> readings =
        session.frame({{{v.id, std::bit_cast<std::uint64_t>(raw)}}, 0}, true);
    std::size_t n = 0;
    for (render::GaugeRenderer* renderer : renderers)
      for (const render::DrawStep& step : renderer->place(readings)) {
        PageNeedle& needle = table.needles[n++];
        if (needle.variable != vi) continue;
        needle.degrees.push_back(step.where.clockwise_degrees);
        needle.readings.push_back(emu::shortest(*step.reading));
      }
    if (!text.empty()) v.raws.push_back(std::move(text));  // the grid's texts are there already
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t vi = 0; vi < table.variables.size(); ++vi) {
    PageVariable& v = table.variables[vi];
    // Each grid value as its text reads back.
    for (std::size_t k = 0; k < v.count; ++k) add(vi, std::strtod(v.raws[k].c_str(), nullptr), "");
    const double specials[] = {v.first - v.step, -inf, std::numeric_limits<double>::quiet_NaN(), inf,
                               std::nextafter(v.high, inf)};
    for (std::size_t i = 0; i < std::size(specials); ++i) {
      const std::string raw = emu::shortest(specials[i]);
      // The value just past the range named by the range's end: its 17 digits would hide what it is for.
      const std::string label = i + 1 < std::size(specials) ? std::string(special_inputs[i]) + " (" + raw + ")"
                                                            : "next value after " + emu::shortest(v.high);
      table.variables[vi].specials.push_back({table.variables[vi].raws.size(), label});
      add(vi, specials[i], raw);
    }
  }

  // The sweep revisits its values on the way down: one state per distinct raw.
  std::vector<std::map<std::uint64_t, std::size_t>> seen(table.variables.size());
  for (const render::SweepStep& step : render::sweep_schedule()) {
    PageSweepFrame frame{{}, int(std::lround(1000.0 * step.delay_num / step.delay_den))};
    for (std::size_t vi = 0; vi < table.variables.size(); ++vi) {
      const PageVariable& v = table.variables[vi];
      const double raw = v.low + (v.high - v.low) * step.fraction;
      auto [it, fresh] = seen[vi].try_emplace(std::bit_cast<std::uint64_t>(raw), 0);
      if (fresh) {
        it->second = table.variables[vi].raws.size();
        add(vi, raw, emu::shortest(raw));
      }
      frame.states.push_back(it->second);
    }
    table.sweep.push_back(std::move(frame));
  }

  for (std::size_t vi = 0; vi < table.variables.size(); ++vi) {
    PageVariable& v = table.variables[vi];
    const auto given = input.initial.find(v.id);
    if (given == input.initial.end()) {
      v.initial = v.count / 2;
      continue;
    }
    const std::string text = emu::shortest(std::bit_cast<double>(given->second));
    std::size_t i = 0;
    while (i < v.raws.size() && v.raws[i] != text) ++i;
    if (i == v.raws.size())
      throw std::invalid_argument("the page offers variable " + std::to_string(v.id) + " no value " + text);
    v.initial = i;
  }
  return table;
}

}  // namespace render
