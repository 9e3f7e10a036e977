// `gaugehost check --format sarif`: the check report as a SARIF 2.1.0 log,
// the format code hosts and CI servers read for code scanning.
#pragma once
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "host/check/check.h"

namespace report {

// One run of the tool: a rule for every id of the catalogue, a result for
// every finding (accepted ones with their suppression); `version` is the
// tool's.
nlohmann::json report_sarif(const check::Report& report, const std::string& version);

}  // namespace report
