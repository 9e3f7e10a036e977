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
  // The DLL entry runs at load, before the panel's lifecycle, so a trace
  // shows it only when it fails: as the step it stops at.
  if (!host.attached()) {
    if (!step(named("DLL entry"), [&] { host.attach(); })) return trace;
    trace.steps.pop_back();
  }
  if (!step(named(std::string(panel::module_init)), [&] { host.call_module_init(); })) return trace;
  for (const Gauge& g : module.gauges) {
    for (const panel::LifecycleRoutine& r : panel::lifecycle_routines) {
      std::optional<std::uint32_t> value;
      if (r.takes_argument) value = r.offset == layout::gauge_header::install ? values.install : values.generate;
      if (!step(named(std::string(r.name), g.name, value), [&] { host.call_lifecycle(g.header, r.offset, value); }))
        return trace;
    }
  }
  if (!step(named(std::string(panel::module_deinit)), [&] { host.call_module_deinit(); })) return trace;
  if (!step(named("unload"), [&] { host.unload(); })) return trace;
  trace.unloaded = true;
  return trace;
}

}  // namespace model
