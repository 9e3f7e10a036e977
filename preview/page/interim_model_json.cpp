/*
 * Builds JSON for the preview page from the emulated host. interim_records_json takes a snapshot
 * of an already loaded module: Linkage, ImportTable and each gauge's header and elements, with
 * addresses and flags given as hex strings by emu::hex. interim_trace_json loads its own host and
 * runs ModuleInit, then seven header routines in a fixed order for each gauge, then ModuleDeinit.
 * For each routine it records the service calls that routine made.
 */
#include "preview/page/interim_model_json.h"

#include <optional>

#include "host/emu/format.h"
#include "host/emu/gauge_view.h"
#include "module/layout.h"

namespace preview::page {
namespace {

using nlohmann::json;

json point(emu::Point p) { return {{"x", p.x}, {"y", p.y}}; }

// Every element gets its address, kind, position, pivot and failures; only needles also get their
// source variable, value routine and scale entries.
json element_json(const emu::ElementView& e) {
  json j = {{"address", emu::hex(e.address)}, {"kind", e.kind},     {"resource", e.resource},
            {"depth", e.depth},               {"flags", emu::hex(e.flags)}, {"position", point(e.position)},
            {"pivot", point(e.pivot)}};
  json failures = json::array();
  // "failures" is always present, as an empty array when there are none.
  for (const emu::Failure& f : e.failures) failures.push_back({{"key", f.key}, {"action", f.action}});
  j["failures"] = failures;
  if (e.kind == layout::element::kind_needle) {
    j["source_variable"] = e.source_id;
    j["value_routine"] = emu::hex(e.value_routine);
    json scale = json::array();
    for (const emu::ScaleEntry& s : e.scale) scale.push_back({{"reading", s.reading}, {"point", point(s.point)}});
    j["scale"] = scale;
  }
  return j;
}

}  // namespace

json interim_records_json(const emu::Host& host) {
  // l and it are addresses in emulated memory; the ID fields are read from them at layout offsets.
  const std::uint32_t l = host.linkage(), it = host.import_table();
  json gauges = json::array();
  for (const emu::GaugeView& g : emu::read_gauges(host)) {
    json elements = json::array();
    for (const emu::ElementView& e : g.elements) elements.push_back(element_json(e));
    gauges.push_back({{"name", g.name},
                      {"header", emu::hex(g.header)},
                      {"version", g.version},
                      {"pixel_size", g.pixel_size},
                      {"elements", elements}});
  }
  return {{"base", emu::hex(host.base())},
          {"linkage", {{"address", emu::hex(l)}, {"module_id", emu::hex(host.read32(l + layout::linkage::module_id))}}},
          {"import_table",
           {{"address", emu::hex(it)}, {"service_id", emu::hex(host.read32(it + layout::import_table::service_id))}}},
          {"gauges", gauges}};
}

json interim_trace_json(const std::string& gau_path, const emu::Options& options) {
  emu::Host host(gau_path, options);
  json steps = json::array();
  // The call log is cleared before each routine, so each step lists only the calls that routine
  // made.
  const auto step = [&](const std::string& routine, auto&& call) {
    host.clear_calls();
    call();
    json calls = json::array();
    for (const emu::ServiceCall& c : host.calls()) {
      json args = json::array();
      for (std::uint32_t a : c.args) args.push_back(emu::hex(a));
      calls.push_back({{"service", std::string(c.name)}, {"entry", c.entry}, {"args", args}});
    }
    steps.push_back({{"routine", routine}, {"calls", calls}});
  };
  step("ModuleInit", [&] { host.call_module_init(); });
  namespace gh = layout::gauge_header;
  for (const emu::GaugeView& g : emu::read_gauges(host)) {
    const struct {
      const char* name;
      std::uint32_t offset;
      std::optional<std::uint32_t> value;
    } routines[] = {{"query", gh::query, {}},   {"install", gh::install, 0}, {"initialize", gh::initialize, {}},
                    {"update", gh::update, {}}, {"generate", gh::generate, 0}, {"draw", gh::draw, {}},
                    {"kill", gh::kill, {}}};
    for (const auto& r : routines)
      step(g.name + " " + r.name, [&] { host.call_lifecycle(g.header, r.offset, r.value); });
  }
  step("ModuleDeinit", [&] { host.call_module_deinit(); });
  // The host is local to this trace, and it is unloaded once ModuleDeinit has run.
  host.unload();
  return steps;
}

}  // namespace preview::page
