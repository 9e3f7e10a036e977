// `gaugehost check`'s findings for people and for programs.
#pragma once
#include <cstdio>

#include <nlohmann/json_fwd.hpp>

#include "host/check/check.h"

namespace report {

void print_report(std::FILE* out, const check::Report& report);
nlohmann::json report_json(const check::Report& report);
// What --write-baseline writes: every finding's fingerprint, with its id,
// place and message for the reader; check::read_baseline takes it back.
nlohmann::json baseline_json(const check::Report& report);

}  // namespace report
