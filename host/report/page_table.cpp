/*
 * Precomputes every gauge layout the live page looks up, so the page draws without running the
 * module. build_table lays out the module's first gauge at raw zero to learn its needles. It then
 * lays it out at each integer raw up to the sweep's top, at a few special inputs, and at each
 * distinct raw the animated sweep visits. Each layout becomes a State holding every needle's angle
 * and shortest reading text. Specials and sweep frames store only a state's index, so a raw the
 * sweep revisits is stored once.
 */
#include "host/report/page_table.h"
#include "host/model/number_text.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "host/render/sweep.h"
#include "host/report/module_views.h"

namespace report {
namespace {

constexpr double red_limit_percent = 106;

}  // namespace

Table build_table(const model::Module& module, render::GaugeRenderer& renderer) {
  Table table;
  // The floor keeps the integer states at or below the sweep's top; a top of 12.7 raw gives states
  // 0 through 12.
  table.max_raw = int(std::floor(render::raw_from_percent(render::sweep_top_percent)));

  // The needles are the drawing's own steps, each found in the model by its record.
  std::map<std::uint32_t, const model::Element*> elements;
  for (const model::Element& e : module.gauges.at(0).elements) elements[e.address] = &e;
  for (const render::DrawStep& step : renderer.layout(0)) {
    // Every step at raw zero must carry a reading. The page paints one base picture and then the
    // needles, so a static picture layered above a needle cannot be reproduced.
    if (!step.reading) throw std::runtime_error("a static picture lies above a needle, which the page cannot draw");
    table.needles.push_back({elements.at(step.element)->resource, step.picture, step.where});
  }

  // Returns the new state's index, which specials and sweep frames keep instead of a copy.
  const auto add = [&](double raw, std::string text) {
    State s{std::move(text), {}, {}};
    for (const render::DrawStep& step : renderer.layout(raw)) {
      s.degrees.push_back(step.where.clockwise_degrees);
      s.readings.push_back(model::shortest(*step.reading));
    }
    table.states.push_back(std::move(s));
    return table.states.size() - 1;
  };
  for (int raw = 0; raw <= table.max_raw; ++raw) add(raw, std::to_string(raw));

  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double raw;
    const char* label;
  } specials[] = {{-1, "negative"},
                  {-inf, "minus infinity"},
                  {std::numeric_limits<double>::quiet_NaN(), "not a number"},
                  {inf, "plus infinity"},
                  {std::nextafter(render::raw_from_percent(red_limit_percent), inf), "just past the red limit"}};
  for (const auto& sp : specials) table.specials.push_back({add(sp.raw, model::shortest(sp.raw)), sp.label});

  // The sweep revisits its readings on the way down: one state per distinct raw.
  std::map<std::uint64_t, std::size_t> seen;
  for (const render::SweepStep& step : render::sweep_schedule()) {
    const double raw = render::raw_from_percent(step.percent);
    // Keyed on the double's bits rather than its value, so each distinct bit pattern gets exactly
    // one state.
    auto [it, fresh] = seen.try_emplace(std::bit_cast<std::uint64_t>(raw), 0);
    if (fresh) it->second = add(raw, model::shortest(raw));
    // num/den is a delay in seconds, turned into rounded milliseconds: 1/30 gives 33.
    table.sweep.push_back({it->second, int(std::lround(1000.0 * step.delay_num / step.delay_den))});
  }
  return table;
}

}  // namespace report
