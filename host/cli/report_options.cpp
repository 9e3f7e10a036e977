/*
 * Registers check's reporting options and turns them into what a run accepts and its exit status.
 * acceptance() parses --ignore and reads --baseline before any check runs; finish() then writes a
 * --write-baseline file, adds its fingerprints to the acceptance, marks accepted findings, prints
 * the report in one format and compares the findings left unaccepted with --fail-on. The two must
 * be called in that order, with the Acceptance from the first passed to the second.
 */
#include "host/cli/report_options.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "host/check/acceptance.h"
#include "host/cli/options.h"
#include "host/output/atomic_file.h"
#include "host/report/check_junit.h"
#include "host/report/check_report.h"
#include "host/report/check_sarif.h"
#include "host/report/json_text.h"

namespace cli {
namespace {

// The name is matched against panel::severity_name for each severity; a name that matches none
// falls back to error, though the IsMember check on --fail-on already limits it to the three
// names.
check::Severity severity_of(const std::string& name) {
  for (check::Severity s : {check::Severity::error, check::Severity::warning, check::Severity::note})
    if (name == panel::severity_name(s)) return s;
  return check::Severity::error;
}

}  // namespace

void ReportArgs::add_to(CLI::App& app) {
  CLI::Option* format_option =
      app.add_option("--format", format,
                     "text (default), json (as --json), sarif (SARIF 2.1.0, for code scanning) or junit (JUnit XML, "
                     "for test reports)")
          ->option_text("FORMAT")
          ->check(CLI::IsMember({"text", "json", "sarif", "junit"}));
  // --json and --format are exclusive, so giving both is a usage error from CLI11.
  app.add_flag("--json", json, "print one JSON document, as --format json (its shape: json.md, see gaugehost(1))")
      ->excludes(format_option);
  app.add_option("--ignore", ignored,
                 "accept every finding with this id, or with ID@GAUGE only those about that gauge; accepted findings "
                 "are still listed, marked, but do not fail the run (repeatable)")
      ->option_text("ID[@GAUGE]");
  app.add_option("--baseline", baseline, "accept the findings listed in FILE, a baseline written by --write-baseline")
      ->option_text("FILE");
  app.add_option("--write-baseline", write_baseline,
                 "write every finding of this run to FILE as a baseline (JSON) and accept them all")
      ->option_text("FILE");
  app.add_option("--fail-on", fail_on,
                 "exit 1 when a finding not accepted is this severe or worse: error (default), warning or note")
      ->option_text("SEVERITY")
      ->check(CLI::IsMember({"error", "warning", "note"}));
}

check::Acceptance ReportArgs::acceptance() const {
  check::Acceptance acceptance;
  // Each --ignore is parsed now; a parse failure becomes a UsageError that repeats the offending
  // text, as "--ignore TEXT: reason".
  for (const std::string& text : ignored) try {
      acceptance.ignored.push_back(check::parse_ignored(text));
    } catch (const std::invalid_argument& e) {
      throw UsageError("--ignore " + text + ": " + e.what());
    }
  if (!baseline.empty()) {
    acceptance.baseline = check::read_baseline(baseline);
    acceptance.baseline_file = baseline;
  }
  // The --write-baseline path is passed to check_destination here, before any check has run, not
  // only when finish writes to it.
  if (!write_baseline.empty()) output::check_destination(write_baseline);
  return acceptance;
}

int ReportArgs::finish(check::Report& report, check::Acceptance acceptance, const std::string& module_file) const {
  if (!write_baseline.empty()) {
    // The baseline is written as JSON indented by two spaces, with a closing newline.
    const std::string text = report::baseline_json(report).dump(2) + "\n";
    output::write_output(write_baseline, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                         module_file);
    // Every finding of this run joins the baseline fingerprints, on top of any read from
    // --baseline, so with --write-baseline all of them are accepted and cannot fail the run.
    for (const check::Finding& f : report.findings) acceptance.baseline.insert(check::fingerprint(f));
    acceptance.baseline_file = write_baseline;
  }
  // accept runs only after the baseline has been extended above; the other way round, the findings
  // just written would still count against --fail-on.
  check::accept(report, acceptance);
  const check::Severity fails = severity_of(fail_on);
  // --json takes precedence; with neither option the format is its default, text.
  if (json || format == "json")
    report::print_json(stdout, report::report_json(report));
  else if (format == "sarif")
    report::print_json(stdout, report::report_sarif(report, version_text()));
  else if (format == "junit")
    std::fputs(report::report_junit(report, fails).c_str(), stdout);
  else
    report::print_report(stdout, report);
  // Exit 1 when an unaccepted finding is at or above the --fail-on severity, otherwise 0.
  return report.fails(fails) ? 1 : 0;
}

}  // namespace cli
