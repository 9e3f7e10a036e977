/*
 * Turns a recorded session into a Trace and turns its failing steps into findings. run_trace
 * drives one session through a single frame and its end, trace_of copies what the session
 * recorded, and step_place and step_finding locate a step for a finding.
 */
#include "host/model/trace.h"

#include <bit>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/panel/finding_ids.h"
#include "host/pe/hex.h"

namespace model {

Place step_place(const TraceStep& step, const std::vector<panel::SessionNeedle>& needles) {
  std::string routine = step.routine;
  if (step.needle)
    routine = panel::value_routine_of(needles.at(*step.needle).resource);
  else if (step.gauge)
    routine += " routine of " + step.gauge_name;
  Place place{routine, step.address, "", ""};
  place.gauge = step.gauge_name;
  if (step.needle) {
    place.needle = needles.at(*step.needle).place;
    const double raw = std::bit_cast<double>(step.raw_bits);
    // `raw == raw` is false only for NaN. A NaN raw value is shown as hex bits, and any other
    // value as its shortest decimal.
    place.raw = raw == raw ? emu::shortest(raw) : pe::hex(step.raw_bits, 16);
  }
  return place;
}

Finding step_finding(const TraceStep& step, const std::vector<panel::SessionNeedle>& needles, const char* fallback) {
  const emu::Error& e = step.error.value();
  // A code of panel::id::other is replaced by the caller's fallback; every other code is kept.
  return {Severity::error, e.code == panel::id::other ? fallback : e.code, step_place(step, needles), e.detail,
          e.instruction};
}

Trace trace_of(const panel::Session& session) {
  Trace trace;
  trace.steps = session.steps();
  trace.needles = session.needles();
  // unloaded holds only when the session reached its end and no step failed.
  trace.unloaded = session.ended() && !trace.failed();
  trace.image_bytes_written = session.host().image_bytes_written();
  return trace;
}

Trace run_trace(panel::Host& host, const Module& module, TraceValues values) {
  panel::Session session(host, module,
                         {.install_value = values.install, .generate_value = values.generate, .record = true});
  // Only emu::Error is caught; any other exception leaves run_trace.
  try {
    session.frame(panel::VariableValues::every(values.raw_bits), true);
    session.end();
  } catch (const emu::Error&) {
    // The step that failed is the last one recorded.
  }
  return trace_of(session);
}

}  // namespace model
