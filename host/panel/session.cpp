/*
 * Drives one module through a fixed lifecycle: attach and ModuleInit, then each gauge's query,
 * install and initialize; per frame, update, generate, the needles' value routines and draw; at
 * the end, kill, ModuleDeinit and detach. The constructor copies gauges and needles out of the
 * records, moved to the live Linkage. Every call goes through step, which isolates the host's call
 * log and output, records a Step while recording_ is set, and on an emu::Error either rethrows or
 * reports to on_fault. Per-gauge failed flags, needle_failed_, installed, opened_ and ended_ keep
 * a failed or finished part from running again.
 */
#include "host/panel/session.h"

#include "host/panel/protocol.h"

namespace panel {

Session::Session(Host& host, const Records& records, SessionOptions options)
    : host_(host), options_(std::move(options)), recording_(options_.record) {
  // Addresses read at another base move with the module (modulo 2^32).
  const std::uint32_t shift = host.linkage() - records.linkage;
  for (std::size_t g = 0; g < records.gauges.size(); ++g) {
    const panel::Gauge& gauge = records.gauges[g];
    // gauges_ keeps the records' order, so a SessionNeedle's or Step's gauge index also indexes
    // Records::gauges.
    gauges_.push_back({gauge.name, gauge.header + shift});
    // Needles are listed gauge by gauge in tree order, and each takes its source_id as the
    // variable it reads.
    for (const Element& e : gauge.elements)
      if (e.is_needle()) needles_.push_back({g, e.address + shift, e.resource, e.source_id, e.place});
  }
  // Both vectors run parallel to needles_ and are indexed by needle number.
  needle_failed_.assign(needles_.size(), false);
  reading_classes_.assign(needles_.size(), emu::ExtendedClass::normal);
}

void Session::open() {
  if (opened_) return;
  opened_ = true;
  // A failed attach returns false only when on_fault is set; without it, step has already thrown.
  if (!host_.attached()) {
    Step s;
    s.routine = winproc::Process::process_attach;
    if (!step(std::move(s), [&](Step&) { host_.attach(); })) {
      ended_ = true;  // a module that does not load runs nothing more
      return;
    }
  }
  // ModuleInit's outcome is not checked, so with on_fault set the gauges are still queried after
  // it fails.
  module_step(module_init, [&] { host_.call_module_init(); });
  for (std::size_t g = 0; g < gauges_.size(); ++g) {
    gauge_step(g, query_routine, {});
    // Query's result does not matter, but a failed install leaves the gauge uninstalled, so
    // initialize and every later routine skip it.
    if (!gauge_step(g, install_routine, options_.install_value)) continue;
    gauges_[g].installed = true;
    gauge_step(g, initialize_routine, {});
  }
}

template <class Call>
bool Session::step(Step s, Call&& call) {
  // Clearing the call log and the pending output first makes a step's calls and output only its
  // own.
  host_.clear_calls();
  host_.process().take_output();
  try {
    call(s);
  } catch (const emu::Error& e) {
    s.error = e;
    s.calls = host_.calls();
    s.output = host_.process().take_output();
    // The failed step is copied, not moved, because on_fault still needs it below. Its instruction
    // count is left at 0.
    if (recording_) steps_.push_back(s);
    if (!options_.on_fault) {
      // ended_ is set before rethrowing so that later frame(), probe() and end() calls do nothing.
      ended_ = true;
      throw;
    }
    options_.on_fault(s);
    return false;
  }
  if (recording_) {
    s.instructions = host_.last_instruction_count();
    s.calls = host_.calls();
    s.output = host_.process().take_output();
    steps_.push_back(std::move(s));
  }
  return true;
}

void Session::module_step(std::string_view routine, const std::function<void()>& call) {
  Step s;
  s.routine = routine;
  step(std::move(s), [&](Step&) { call(); });
}

bool Session::gauge_step(std::size_t g, std::size_t r, std::optional<std::uint32_t> value) {
  Gauge& gauge = gauges_[g];
  // A routine that failed once for this gauge is never called again.
  if (gauge.failed[r]) return false;
  const LifecycleRoutine& routine = lifecycle_routines[r];
  Step s;
  s.routine = routine.name;
  s.gauge = g;
  s.gauge_name = gauge.name;
  s.argument = value;
  const bool ok = step(std::move(s), [&](Step& st) {
    // The routine address is read inside the call, so a bad header read fails as this step.
    st.address = host_.read32(gauge.header + routine.offset);
    host_.call_lifecycle(gauge.header, routine.offset, value);
  });
  gauge.failed[r] = !ok;
  return ok;
}

Step Session::value_routine_step(std::size_t n, std::uint64_t raw_bits) const {
  Step s;
  s.routine = value_routine;
  s.gauge = needles_[n].gauge;
  s.gauge_name = gauges_[needles_[n].gauge].name;
  s.needle = n;
  s.raw_bits = raw_bits;
  return s;
}

void Session::value_step(std::size_t n, std::uint64_t raw_bits, std::optional<double>& reading) {
  if (needle_failed_[n]) return;
  const SessionNeedle& needle = needles_[n];
  needle_failed_[n] = !step(value_routine_step(n, raw_bits), [&](Step& st) {
    st.address = host_.read32(needle.address + layout::needle::value_routine);
    st.reading = host_.call_value_routine_bits(needle.address, raw_bits);
    // The class is taken from st0 right after the call, before any other code can change the x87
    // stack.
    reading_classes_[n] = host_.sandbox().st0_class();
    reading = st.reading;
  });
}

std::vector<std::optional<double>> Session::frame(const VariableValues& values, bool draw) {
  open();
  std::vector<std::optional<double>> readings(needles_.size());
  // Once ended, every reading stays nullopt.
  if (ended_) return readings;
  for (std::size_t g = 0; g < gauges_.size(); ++g) {
    if (!gauges_[g].installed) continue;
    gauge_step(g, update_routine, {});
    gauge_step(g, generate_routine, options_.generate_value);
    // Filtering by gauge runs each gauge's needles after its generate and before its draw.
    for (std::size_t n = 0; n < needles_.size(); ++n)
      if (needles_[n].gauge == g) value_step(n, values.of(needles_[n].variable), readings[n]);
    if (draw) gauge_step(g, draw_routine, {});
  }
  // Only the first frame is recorded; end() turns recording back on from the options.
  recording_ = false;  // every frame is the same sequence: the first one shows it
  return readings;
}

std::vector<emu::X87Value> Session::probe(std::size_t n, std::span<const std::uint64_t> raws,
                                          std::uint64_t instruction_limit) {
  open();
  std::vector<emu::X87Value> got;
  // With no raw values, a failed needle or an uninstalled gauge, nothing runs and the result is
  // empty.
  if (ended_ || raws.empty() || needle_failed_[n] || !gauges_[needles_[n].gauge].installed) return got;
  const SessionNeedle& needle = needles_[n];
  needle_failed_[n] = !step(value_routine_step(n, raws.front()), [&](Step& st) {
    st.address = host_.read32(needle.address + layout::needle::value_routine);
    try {
      host_.call_value_routine_run(needle.address, raws, got, instruction_limit);
    } catch (const emu::Error&) {
      // got holds only completed readings, so its size is the index of the failing value. For
      // example, two readings made means raws[2] failed.
      st.raw_bits = raws[got.size()];  // the call that failed
      throw;
    }
    st.raw_bits = raws[got.size() - 1];
    st.reading = emu::value_of(got.back());
    reading_classes_[n] = emu::class_of(got.back());
  });
  return got;
}

void Session::end() {
  open();
  if (ended_) return;
  recording_ = options_.record;
  for (std::size_t g = 0; g < gauges_.size(); ++g) {
    if (!gauges_[g].installed) continue;
    // The gauge is marked uninstalled before kill runs, so it counts as gone even when kill fails.
    gauges_[g].installed = false;
    gauge_step(g, kill_routine, {});
  }
  module_step(module_deinit, [&] { host_.call_module_deinit(); });
  // Unloading is recorded as the process-detach step.
  module_step(winproc::Process::process_detach, [&] { host_.unload(); });
  ended_ = true;
}

bool Session::ended() const { return ended_; }
Host& Session::host() { return host_; }
const Host& Session::host() const { return host_; }
const std::vector<SessionNeedle>& Session::needles() const { return needles_; }
const std::vector<Step>& Session::steps() const { return steps_; }
// at() throws std::out_of_range for a needle number past needles().
emu::ExtendedClass Session::reading_class(std::size_t needle) const { return reading_classes_.at(needle); }

}  // namespace panel
