#include "host/report/page_table.h"
#include "host/model/number_text.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "host/emu/gauge_view.h"
#include "host/render/sweep.h"
#include "host/report/module_views.h"
#include "module/layout.h"

namespace report {
namespace {

constexpr double red_limit_percent = 106;

std::vector<emu::ElementView> needle_elements(const emu::Host& host) {
  std::vector<emu::ElementView> needles;
  for (const emu::ElementView& e : emu::read_gauges(host).at(0).elements)
    if (e.kind == layout::element::kind_needle) needles.push_back(e);
  return needles;
}

}  // namespace

Table build_table(emu::Host& host, render::GaugeRenderer& renderer) {
  Table table;
  table.max_raw = int(std::floor(render::raw_from_percent(render::sweep_top_percent)));

  const std::vector<emu::ElementView> elements = needle_elements(host);
  const std::vector<render::DrawStep> probe = renderer.layout(0);
  if (probe.size() != elements.size())
    throw std::runtime_error("a static picture lies above a needle, which the page cannot draw");
  for (std::size_t i = 0; i < probe.size(); ++i)
    table.needles.push_back({elements[i].resource, probe[i].picture, probe[i].where});

  const auto add = [&](double raw, std::string text) {
    State s{std::move(text), {}, {}};
    for (const render::DrawStep& step : renderer.layout(raw)) s.degrees.push_back(step.where.clockwise_degrees);
    // The same call the renderer made, bit pattern for bit pattern.
    for (const emu::ElementView& e : elements)
      s.readings.push_back(model::shortest(host.call_value_routine_bits(e.address, std::bit_cast<std::uint64_t>(raw))));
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
    auto [it, fresh] = seen.try_emplace(std::bit_cast<std::uint64_t>(raw), 0);
    if (fresh) it->second = add(raw, model::shortest(raw));
    table.sweep.push_back({it->second, int(std::lround(1000.0 * step.delay_num / step.delay_den))});
  }
  return table;
}

}  // namespace report
