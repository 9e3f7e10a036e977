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
// Adds the mouse regions to the model when the host is attached (running
// each gauge's install and kill) and returns its JSON document: for callers
// that embed it elsewhere.
nlohmann::json model_json(panel::Host& host, model::Module& module);

// Findings as JSON objects, shared with the check report.
nlohmann::json finding_json(const model::Finding& f);

// A double for JSON: a number when finite, else "nan", "inf" or "-inf".
nlohmann::json number_json(double value);

}  // namespace report
