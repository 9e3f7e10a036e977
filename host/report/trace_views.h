// `gaugehost trace` for people and for programs.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/model/module_model.h"
#include "host/model/trace.h"
#include "host/panel/host.h"

namespace report {

void print_trace(std::FILE* out, const panel::Host& host, const model::Module& module, const model::Trace& trace);
nlohmann::json trace_json(const panel::Host& host, const model::Module& module, const model::Trace& trace);
// Runs the trace on an attached host and returns its JSON document.
nlohmann::json trace_json(panel::Host& host, const model::Module& module, model::TraceValues values);

}  // namespace report
