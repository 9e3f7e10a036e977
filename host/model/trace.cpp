#include "host/model/trace.h"

#include "module/layout.h"

namespace model {

Trace run_trace(panel::Host& host, const Module& module, TraceValues values) {
  Trace trace;
  auto named = [](std::string routine, std::string gauge = {}, std::optional<std::uint32_t> argument = {}) {
    TraceStep s;
    s.routine = std::move(routine);
    s.gauge = std::move(gauge);
    s.argument = argument;
    return s;
  };
  auto step = [&](TraceStep s, auto&& call) {
    host.clear_calls();
    try {
      call();
    } catch (const emu::Error& e) {
      s.error_code = e.code;
      s.error = e.what();
    }
    s.calls = host.calls();
    trace.image_bytes_written = host.image_bytes_written();
    trace.steps.push_back(std::move(s));
    return !trace.failed();
  };
  if (!step(named("ModuleInit"), [&] { host.call_module_init(); })) return trace;
  namespace gh = layout::gauge_header;
  for (const Gauge& g : module.gauges) {
    const struct {
      const char* name;
      std::uint32_t offset;
      std::optional<std::uint32_t> value;
    } routines[] = {
        {"query", gh::query, {}},   {"install", gh::install, values.install},    {"initialize", gh::initialize, {}},
        {"update", gh::update, {}}, {"generate", gh::generate, values.generate}, {"draw", gh::draw, {}},
        {"kill", gh::kill, {}}};
    for (const auto& r : routines)
      if (!step(named(r.name, g.name, r.value), [&] { host.call_lifecycle(g.header, r.offset, r.value); }))
        return trace;
  }
  if (!step(named("ModuleDeinit"), [&] { host.call_module_deinit(); })) return trace;
  if (!step(named("unload"), [&] { host.unload(); })) return trace;
  trace.unloaded = true;
  return trace;
}

}  // namespace model
