// A whole lifecycle run against a module, every service call recorded:
// the model behind `gaugehost trace`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/model/module_model.h"
#include "host/panel/host.h"

namespace model {

struct TraceValues {
  std::uint32_t install = 0, generate = 0;
};

struct TraceStep {
  std::string routine;  // "ModuleInit", "install", ...
  std::string gauge;    // empty for module routines
  std::optional<std::uint32_t> argument;
  std::vector<panel::ServiceCall> calls;
  std::optional<std::string> error_code, error;
};

struct Trace {
  std::vector<TraceStep> steps;  // the last one holds the error, if any
  bool unloaded = false;
  std::uint64_t image_bytes_written = 0;  // distinct bytes of its own image the module wrote
  bool failed() const { return !steps.empty() && steps.back().error.has_value(); }
};

// ModuleInit, each gauge's seven routines, ModuleDeinit, unload; stops at
// the first step that fails.
Trace run_trace(panel::Host& host, const Module& module, TraceValues values);

}  // namespace model
