// A whole lifecycle run against a module, every service call recorded:
// the model behind `gaugehost trace` and the page's trace panel.
#pragma once
#include <cstdint>
#include <vector>

#include "host/model/module_model.h"
#include "host/panel/host.h"
#include "host/panel/session.h"

namespace model {

struct TraceValues {
  std::uint32_t install = 0, generate = 0;
  std::uint64_t raw_bits = 0;  // the frame's raw value, as a double's bits
};

using TraceStep = panel::Step;

struct Trace {
  std::vector<TraceStep> steps;  // the last one holds the error, if any
  std::vector<panel::SessionNeedle> needles;
  bool unloaded = false;
  std::uint64_t image_bytes_written = 0;  // distinct bytes of its own image the module wrote
  bool failed() const { return !steps.empty() && steps.back().error.has_value(); }
};

// Where a step lies, for a finding about it: "install routine of <gauge>",
// "value routine of needle 8192", "ModuleInit", at the routine's address.
Place step_place(const TraceStep& step, const std::vector<panel::SessionNeedle>& needles);
// A finding of the step's failure: its code (`fallback` where the host
// names no finer kind), its place, the rest of its line and its instruction.
Finding step_finding(const TraceStep& step, const std::vector<panel::SessionNeedle>& needles, const char* fallback);

// The session's recorded steps (SessionOptions::record) and what they left.
Trace trace_of(const panel::Session& session);

// One session in the host's order with one drawn frame of the raw value,
// every step recorded; stops at the first step that fails.
Trace run_trace(panel::Host& host, const Module& module, TraceValues values);

}  // namespace model
