// `gaugehost check --format junit`: the check report as JUnit XML, the test
// report CI servers show: a test suite for the file and one per gauge, a
// test case per family of checks (file, records, behaviour), failing on
// findings as severe as --fail-on that are not accepted.
#pragma once
#include <string>

#include "host/check/check.h"

namespace report {

std::string report_junit(const check::Report& report, check::Severity fail_on);

}  // namespace report
