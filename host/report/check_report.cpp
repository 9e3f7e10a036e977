// `gaugehost check`'s report: a line per finding and a summary; and its
// JSON document.
#include "host/report/check_report.h"

#include <nlohmann/json.hpp>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/report/model_names.h"
#include "host/report/module_views.h"

namespace report {

using check::Report;

void print_report(std::FILE* out, const Report& r) {
  std::fprintf(out, "check %s\n", model::escape(r.file).c_str());
  for (const Finding& f : r.findings)
    std::fprintf(out, "%-7s %-28s %s: %s\n", panel::severity_name(f.severity), f.id.c_str(),
                 model::escape(f.place.text()).c_str(), model::escape(f.message).c_str());
  const int errors = r.count(Severity::error), warnings = r.count(Severity::warning);
  std::string bases;
  for (std::uint32_t b : r.bases) bases += (bases.empty() ? "" : ", ") + emu::hex(b);
  std::fprintf(out, "%d error%s, %d warning%s (behaviour checked at %s)\n", errors, errors == 1 ? "" : "s", warnings,
               warnings == 1 ? "" : "s", bases.empty() ? "no base" : bases.c_str());
}

nlohmann::json report_json(const Report& r) {
  nlohmann::json findings = nlohmann::json::array();
  for (const Finding& f : r.findings) findings.push_back(finding_json(f));
  return {{"file", model::escape(r.file)},
          {"bases", r.bases},
          {"errors", r.count(Severity::error)},
          {"warnings", r.count(Severity::warning)},
          {"findings", findings}};
}

}  // namespace report
