// `gaugehost check`'s report: a line per finding, with its fix when it has
// one, and a summary; and its JSON document.
#include "host/report/check_report.h"

#include <nlohmann/json.hpp>

#include "host/check/acceptance.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/report/model_names.h"
#include "host/report/module_views.h"

namespace report {

using check::Report;

namespace {

// Gauge names are escaped like all other module text.
nlohmann::json gauge_names(const Report& r) {
  nlohmann::json names = nlohmann::json::array();
  for (const std::string& g : r.gauges) names.push_back(model::escape(g));
  return names;
}

}  // namespace

// Prints one line per finding, then a single summary line of counts and run settings.
void print_report(std::FILE* out, const Report& r) {
  std::fprintf(out, "check %s\n", model::escape(r.file).c_str());
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    // The severity is padded to 7 columns and the id to 28. The fix and the accepted note are
    // added only when present.
    std::fprintf(out, "%-7s %-28s %s: %s%s%s%s%s%s\n", panel::severity_name(f.severity), f.id.c_str(),
                 model::escape(f.place.text()).c_str(), model::escape(f.message).c_str(),
                 f.fix.empty() ? "" : "; fix: ", f.fix.c_str(), r.is_accepted(i) ? " (accepted: " : "",
                 r.is_accepted(i) ? model::escape(r.accepted[i]).c_str() : "", r.is_accepted(i) ? ")" : "");
  }
  // For example "1 error" and "2 warnings": the plural s is dropped only for exactly one.
  const auto counted = [&](Severity s, const char* what) {
    const int n = r.count(s);
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string bases;
  // Bases are written in hex and per-needle call counts are joined with ", "; an empty list prints
  // as "no base" or "no" calls.
  for (std::uint32_t b : r.bases) bases += (bases.empty() ? "" : ", ") + emu::hex(b);
  std::string calls;
  for (std::uint64_t n : r.calls_per_needle) calls += (calls.empty() ? "" : ", ") + std::to_string(n);
  // Left empty when nothing is accepted, so the summary never shows an accepted count of zero.
  const std::string accepted =
      r.accepted_count() ? ", " + std::to_string(r.accepted_count()) + " accepted" : std::string();
  std::fprintf(out, "%s, %s, %s%s (behaviour checked at %s; seed %llu; %s calls per needle)\n",
               counted(Severity::error, "error").c_str(), counted(Severity::warning, "warning").c_str(),
               counted(Severity::note, "note").c_str(), accepted.c_str(), bases.empty() ? "no base" : bases.c_str(),
               static_cast<unsigned long long>(r.seed), calls.empty() ? "no" : calls.c_str());
}

nlohmann::json report_json(const Report& r) {
  nlohmann::json findings = nlohmann::json::array();
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    nlohmann::json f = finding_json(r.findings[i]);
    // Each finding carries its fingerprint and its acceptance text, which is null when the finding
    // is not accepted.
    f["fingerprint"] = check::fingerprint(r.findings[i]);
    f["accepted"] = r.is_accepted(i) ? nlohmann::json(model::escape(r.accepted[i])) : nlohmann::json();
    findings.push_back(std::move(f));
  }
  return {{"file", model::escape(r.file)},
          {"gauges", gauge_names(r)},
          {"accepted", r.accepted_count()},
          {"bases", r.bases},
          {"seed", r.seed},
          {"calls_per_needle", r.calls_per_needle},
          {"errors", r.count(Severity::error)},
          {"warnings", r.count(Severity::warning)},
          {"notes", r.count(Severity::note)},
          {"findings", findings}};
}

nlohmann::json baseline_json(const Report& r) {
  nlohmann::json findings = nlohmann::json::array();
  // Keeps only what identifies a finding and leaves out its severity, fix and acceptance.
  for (const Finding& f : r.findings)
    findings.push_back({{"fingerprint", check::fingerprint(f)},
                        {"id", f.id},
                        {"place", model::escape(f.place.text())},
                        {"message", model::escape(f.message)}});
  return {{"file", model::escape(r.file)}, {"findings", findings}};
}

}  // namespace report
