// A finding about a module: what is wrong, how badly, and where.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "host/emu/disassembler.h"

namespace panel {

enum class Severity { error, warning };
const char* severity_name(Severity s);

// Where a finding lies; any part may be absent.
struct Place {
  std::string routine;                   // e.g. "install routine", "value routine of needle 8192"
  std::optional<std::uint32_t> address;  // record or routine address
  std::string field;                     // field name within the record
  std::string section;                   // section name
  std::string text() const;              // all of the above, for one line of text
};

struct Finding {
  Finding() = default;
  Finding(Severity s, std::string finding_id, Place where, std::string text, std::optional<emu::Instruction> at = {})
      : severity(s),
        id(std::move(finding_id)),
        place(std::move(where)),
        message(std::move(text)),
        instruction(std::move(at)) {}
  Severity severity = Severity::error;
  std::string id;  // stable, dotted: family.kind
  Place place;
  std::string message;                          // one sentence
  std::optional<emu::Instruction> instruction;  // a fault in a call: the instruction at fault, when known
};

}  // namespace panel
