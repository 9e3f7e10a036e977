// Accepted findings: those a gauge maker has chosen to live with, by id
// (--ignore ID, or ID@GAUGE for one gauge) or one by one through a baseline
// file of fingerprints. They are still reported, marked, but no longer
// decide the exit status.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/check/check.h"

namespace check {

// A finding's fingerprint, 16 hex digits: its id, gauge, needle, field and
// section, and its address as an offset from where the module lay (or, for
// a finding without an address, its message with its hex numbers left
// out). The same fault gives the same fingerprint from run to run, seed to
// seed and base to base.
std::string fingerprint(const Finding& f);

struct Acceptance {
  struct Ignored {
    std::string id, gauge;  // an empty gauge: every gauge, and findings about none
  };
  std::vector<Ignored> ignored;
  std::set<std::string> baseline;  // fingerprints
  std::string baseline_file;
};

// "ID" or "ID@GAUGE"; throws std::invalid_argument for an id the catalogue lacks.
Acceptance::Ignored parse_ignored(std::string_view text);

// The fingerprints of a baseline file (report::baseline_json's document);
// throws std::runtime_error naming the file when it cannot be read as one.
std::set<std::string> read_baseline(const std::string& path);

// Marks each finding `acceptance` accepts (Report::accepted).
void accept(Report& report, const Acceptance& acceptance);

}  // namespace check
