// SARIF 2.1.0 (OASIS): each finding a result with its rule, level, the
// module file and the address where it has one, a logical location (gauge,
// needle, raw value) and a partial fingerprint (check::fingerprint) that
// baselines and code-scanning servers match findings by.
#include "host/report/check_sarif.h"

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "host/check/acceptance.h"
#include "host/model/escape.h"
#include "host/panel/finding_catalogue.h"
#include "host/report/module_views.h"

namespace report {
namespace {

using nlohmann::json;

constexpr const char* schema =
    "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";
constexpr const char* fingerprint_key = "gaugehost/v1";

// A file name as a URI reference: unreserved bytes and slashes as they are,
// every other byte percent-encoded; an absolute path as a file: URI.
std::string file_uri(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string uri = path.starts_with('/') ? "file://" : "";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
      uri += static_cast<char>(c);
    else
      uri += {'%', digits[c >> 4], digits[c & 15]};
  }
  return uri;
}

json rule_json(const panel::IdDescription& d) {
  return {{"id", d.id},
          {"shortDescription", {{"text", d.summary}}},
          {"fullDescription", {{"text", std::string(panel::family_summary(d.id)) + " " + d.summary}}},
          {"help", {{"text", d.help}}},
          {"defaultConfiguration", {{"level", panel::severity_name(d.level)}}}};
}

// The gauge, the needle within it and the raw value that led there, as far
// as the finding names them, most specific last.
json logical_locations(const model::Place& p) {
  std::string name;
  const char* kind = nullptr;
  for (const auto& [part, label, part_kind] :
       {std::tuple{p.gauge, "", "module"}, std::tuple{p.needle, "needle ", "object"},
        std::tuple{p.raw, "raw ", "value"}})
    if (!part.empty()) {
      name += (name.empty() ? "" : "/") + (label + model::escape(part));
      kind = part_kind;
    }
  if (!kind) return json::array();
  return json::array({{{"fullyQualifiedName", name}, {"name", name.substr(name.rfind('/') + 1)}, {"kind", kind}}});
}

json result_json(const check::Report& r, std::size_t i, std::size_t rule) {
  const model::Finding& f = r.findings[i];
  json physical = {{"artifactLocation", {{"uri", file_uri(r.file)}, {"index", 0}}}};
  if (f.place.address) {
    physical["address"] = {{"absoluteAddress", *f.place.address},
                           {"relativeAddress", *f.place.address - f.place.base},
                           {"kind", f.place.routine.empty() ? "data" : "function"}};
    if (!f.place.routine.empty()) physical["address"]["name"] = model::escape(f.place.routine);
  }
  std::string text = model::escape(f.message);
  if (!f.fix.empty()) text += "; fix: " + f.fix;
  json result = {
      {"ruleId", f.id},
      {"ruleIndex", rule},
      {"level", panel::severity_name(f.severity)},
      {"message", {{"text", model::escape(f.place.text()) + ": " + text}}},
      {"locations", json::array({{{"physicalLocation", physical}, {"logicalLocations", logical_locations(f.place)}}})},
      {"partialFingerprints", {{fingerprint_key, check::fingerprint(f)}}},
      {"properties", {{"finding", finding_json(f)}}}};
  if (result["locations"][0]["logicalLocations"].empty()) result["locations"][0].erase("logicalLocations");
  if (r.is_accepted(i))
    result["suppressions"] = json::array({{{"kind", "external"}, {"justification", model::escape(r.accepted[i])}}});
  return result;
}

}  // namespace

json report_sarif(const check::Report& r, const std::string& version) {
  json rules = json::array();
  std::map<std::string, std::size_t> index;
  for (const panel::IdDescription& d : panel::finding_catalogue()) {
    index[d.id] = rules.size();
    rules.push_back(rule_json(d));
  }
  json results = json::array();
  for (std::size_t i = 0; i < r.findings.size(); ++i) {
    const std::string& id = r.findings[i].id;
    if (!index.contains(id)) {  // the catalogue holds every id; this keeps the log valid if it ever does not
      index[id] = rules.size();
      rules.push_back({{"id", id}});
    }
    results.push_back(result_json(r, i, index[id]));
  }
  json driver = {{"name", "gaugehost"}, {"version", version}, {"rules", rules}};
  json run = {{"tool", {{"driver", driver}}},
              {"artifacts", json::array({{{"location", {{"uri", file_uri(r.file)}}}, {"roles", {"analysisTarget"}}}})},
              {"results", results},
              {"properties", {{"bases", r.bases}, {"seed", r.seed}, {"calls_per_needle", r.calls_per_needle}}}};
  return {{"$schema", schema}, {"version", "2.1.0"}, {"runs", json::array({run})}};
}

}  // namespace report
