// check's report options: the format it prints (--format, --json), the
// findings it accepts (--ignore, --baseline, --write-baseline) and the
// severity that fails the run (--fail-on).
#pragma once
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/check/acceptance.h"
#include "host/check/check.h"

namespace cli {

struct ReportArgs {
  std::string format = "text", fail_on = "error", baseline, write_baseline;
  std::vector<std::string> ignored;
  bool json = false;
  void add_to(CLI::App& app);
  // What --ignore and --baseline accept, read before any check runs: a
  // mistake in them is refused at once.
  check::Acceptance acceptance() const;
  // Writes the baseline asked for, marks the accepted findings, prints the
  // report; returns the exit status.
  int finish(check::Report& report, check::Acceptance acceptance, const std::string& module_file) const;
};

}  // namespace cli
