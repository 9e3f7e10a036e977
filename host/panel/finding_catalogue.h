// What each id of the catalogue (finding_ids.h) means, for reports that
// describe their rules (SARIF) and for anyone reading a finding by its id.
#pragma once
#include <span>
#include <string_view>

#include "host/panel/finding.h"

namespace panel {

struct IdDescription {
  const char* id;
  Severity level;       // the usual severity; some findings of the id are graded lower
  const char* summary;  // one line: what was found
  const char* help;     // what to do about it
};

// Every id of the catalogue, once, grouped by family (the suite holds it to
// finding_ids.h: a new id needs its description here).
std::span<const IdDescription> finding_catalogue();
// The description of `id`, or null for an id the catalogue lacks.
const IdDescription* describe_id(std::string_view id);
// What a family of ids ("abi", "records", ...) is about, one sentence.
const char* family_summary(std::string_view id);

}  // namespace panel
