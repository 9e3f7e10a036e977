/*
 * Turns findings into stable fingerprints, parses --ignore arguments and baseline files into an
 * Acceptance, and marks the report's accepted findings. parse_ignored and read_baseline fill the
 * Acceptance; accept then walks the report, computing fingerprints only for findings no --ignore
 * matched.
 */
#include "host/check/acceptance.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "host/panel/finding_catalogue.h"
#include "host/pe/hex.h"

// Inlined: XXH3 is specified to give the same value on every platform,
// which a fingerprint written to a file needs; std::hash promises nothing.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace check {

std::string fingerprint(const Finding& f) {
  const Place& p = f.place;
  // The NUL after each field keeps fields from running together, so gauge "ab" with needle "c"
  // cannot match gauge "a" with needle "bc".
  std::string key = f.id + '\0' + p.gauge + '\0' + p.needle + '\0' + p.field + '\0' + p.section + '\0';
  if (p.address)
    key += pe::hex(*p.address - p.base, 8);
  else
    key += std::regex_replace(f.message, std::regex("0x[0-9a-fA-F]+"), "0x");
  return pe::hex(XXH3_64bits(key.data(), key.size()), 16).substr(2);
}

Acceptance::Ignored parse_ignored(std::string_view text) {
  const std::size_t at = text.find('@');
  // "ID@GAUGE" splits at the first @ into id and gauge; plain "ID" gives an empty gauge, and "ID@"
  // is refused below.
  Acceptance::Ignored ignored{std::string(text.substr(0, at)), at == text.npos ? "" : std::string(text.substr(at + 1))};
  if (!panel::describe_id(ignored.id)) throw std::invalid_argument("no finding has the id " + ignored.id);
  if (at != text.npos && ignored.gauge.empty()) throw std::invalid_argument("no gauge named after the @");
  return ignored;
}

std::set<std::string> read_baseline(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  const auto refuse = [&](const std::string& why) {
    return std::runtime_error(path + ": not a baseline written by check --write-baseline (" + why + ")");
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception&) {
    throw refuse("not JSON");
  }
  const auto findings = document.find("findings");
  if (!document.is_object() || findings == document.end() || !findings->is_array()) throw refuse("no findings list");
  std::set<std::string> fingerprints;
  for (const nlohmann::json& f : *findings) {
    // find is only called on an object; anything else falls through to the error.
    const auto print = f.is_object() ? f.find("fingerprint") : f.end();
    if (!f.is_object() || print == f.end() || !print->is_string()) throw refuse("a finding without its fingerprint");
    fingerprints.insert(print->get<std::string>());
  }
  return fingerprints;
}

void accept(Report& report, const Acceptance& acceptance) {
  // One empty string per finding; a finding stays unaccepted while its entry is empty.
  report.accepted.assign(report.findings.size(), {});
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const Finding& f = report.findings[i];
    // The first matching --ignore names the acceptance, and the baseline is only checked when none
    // matched.
    for (const Acceptance::Ignored& ignored : acceptance.ignored)
      if (f.id == ignored.id && (ignored.gauge.empty() || ignored.gauge == f.place.gauge)) {
        report.accepted[i] = "--ignore " + ignored.id + (ignored.gauge.empty() ? "" : "@" + ignored.gauge);
        break;
      }
    if (report.accepted[i].empty() && acceptance.baseline.contains(fingerprint(f)))
      report.accepted[i] = "baseline " + acceptance.baseline_file;
  }
}

}  // namespace check
