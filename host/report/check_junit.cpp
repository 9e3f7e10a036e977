/*
 * Builds JUnit XML from a check report by sorting findings into a Case per family. A finding goes
 * under the file's suite when it names no gauge, and under its gauge's suite otherwise. It fails
 * when it is at least as severe as fail_on and not accepted; its line then goes to the case's
 * failure text, and any other finding's line to the case's system-out. add_suite writes one test
 * case per family, and the root's totals are summed from the suites it wrote.
 */
#include "host/report/check_junit.h"

#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "host/model/escape.h"

namespace report {
namespace {

// The family of checks a finding belongs to: faults in loading count with
// the file; faults of routines with the behaviour they broke.
std::string family(const std::string& id) {
  // Any id that starts with none of file., load. or records. counts as behaviour.
  if (id.starts_with("file.") || id.starts_with("load.")) return "file";
  if (id.starts_with("records.")) return "records";
  return "behaviour";
}

std::string line(const check::Report& r, std::size_t i) {
  const model::Finding& f = r.findings[i];
  std::string text = std::string(panel::severity_name(f.severity)) + " " + f.id + " " + model::escape(f.place.text()) +
                     ": " + model::escape(f.message);
  if (!f.fix.empty()) text += "; fix: " + f.fix;
  if (r.is_accepted(i)) text += " (accepted: " + model::escape(r.accepted[i]) + ")";
  return text + "\n";
}

struct Case {
  std::string failed, passed;  // the lines of failing findings, and of the others
  int failures = 0;
};

void add_suite(pugi::xml_node parent, const std::string& name, const std::string& classname,
               const std::map<std::string, Case>& cases) {
  pugi::xml_node suite = parent.append_child("testsuite");
  suite.append_attribute("name") = name.c_str();
  // There is one test per family, and failures counts families with at least one failing finding,
  // not findings.
  suite.append_attribute("tests") = cases.size();
  int failed = 0;
  for (const auto& [_, c] : cases) failed += c.failures > 0;
  suite.append_attribute("failures") = failed;
  suite.append_attribute("errors") = 0;
  suite.append_attribute("skipped") = 0;
  for (const auto& [family, c] : cases) {
    pugi::xml_node test = suite.append_child("testcase");
    test.append_attribute("classname") = classname.c_str();
    test.append_attribute("name") = family.c_str();
    if (c.failures) {
      pugi::xml_node failure = test.append_child("failure");
      const std::string message = std::to_string(c.failures) + " finding" + (c.failures == 1 ? "" : "s");
      failure.append_attribute("message") = message.c_str();
      failure.append_attribute("type") = family.c_str();
      failure.append_child(pugi::node_pcdata).set_value(c.failed.c_str());
    }
    if (!c.passed.empty()) test.append_child("system-out").append_child(pugi::node_pcdata).set_value(c.passed.c_str());
  }
}

}  // namespace

std::string report_junit(const check::Report& r, check::Severity fail_on) {
  const std::string file = model::escape(r.file);
  // Seeded so every suite lists its families even with no findings. A gauge suite has no file case
  // unless a finding adds one through operator[].
  std::map<std::string, Case> of_file{{"file", {}}, {"records", {}}, {"behaviour", {}}};
  std::map<std::string, std::map<std::string, Case>> of_gauge;
  for (const std::string& g : r.gauges) of_gauge[g] = {{"records", {}}, {"behaviour", {}}};
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const model::Finding& f = r.findings[i];
    // operator[] creates a suite for a gauge that r.gauges does not list.
    Case& c = (f.place.gauge.empty() ? of_file : of_gauge[f.place.gauge])[family(f.id)];
    const bool fails = f.severity <= fail_on && !r.is_accepted(i);
    (fails ? c.failed : c.passed) += line(r, i);
    // The bool adds 0 or 1.
    c.failures += fails;
  }
  pugi::xml_document document;
  pugi::xml_node suites = document.append_child("testsuites");
  suites.append_attribute("name") = ("gaugehost check " + file).c_str();
  add_suite(suites, file, file, of_file);
  // The gauges in the module's order, then any a finding names that the list lacks.
  std::vector<std::string> order;
  for (const std::string& g : r.gauges)
    if (std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
  // Gauges named only by findings come after the listed ones, in the map's sorted order.
  for (const auto& [g, _] : of_gauge)
    if (std::find(order.begin(), order.end(), g) == order.end()) order.push_back(g);
  for (const std::string& g : order)
    add_suite(suites, file + ": " + model::escape(g), file + "." + model::escape(g), of_gauge[g]);
  int tests = 0, failures = 0;
  // Summed from the suites' own attributes, so the totals match what each suite reports.
  for (pugi::xml_node suite : suites.children()) {
    tests += suite.attribute("tests").as_int();
    failures += suite.attribute("failures").as_int();
  }
  suites.append_attribute("tests") = tests;
  suites.append_attribute("failures") = failures;
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace report
