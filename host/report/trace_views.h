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

}  // namespace report
