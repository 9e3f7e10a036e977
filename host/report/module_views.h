// The views over the module model: readable text and a JSON document.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/model/module_model.h"
#include "host/panel/host.h"

namespace report {

// Text for people: every word labelled, module text escaped.
void print_text(std::FILE* out, const model::Module& module);

// The JSON document `gaugehost inspect --json` prints (docs/json.md).
nlohmann::json to_json(const model::Module& module);
// Findings as JSON objects, shared with the check report; a call's error as
// the trace shows it. Each names the instruction at fault, or null.
nlohmann::json finding_json(const model::Finding& f);
nlohmann::json error_json(const emu::Error& e);

// A double for JSON: a number when finite, else "nan", "inf" or "-inf".
nlohmann::json number_json(double value);

}  // namespace report
