// A finding about a module: what is wrong, how badly, and where.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "host/emu/disassembler.h"

namespace panel {

// Worst first: an error is a fault the host shows, a warning one it may
// show or one too small to see, a note a detail worth knowing.
enum class Severity { error, warning, note };
const char* severity_name(Severity s);

// Where a finding lies; any part may be absent.
struct Place {
  Place() = default;
  Place(std::string routine, std::optional<std::uint32_t> address = {}, std::string field = {},
        std::string section = {})
      : routine(std::move(routine)), address(address), field(std::move(field)), section(std::move(section)) {}
  std::string routine;                   // e.g. "install routine", "value routine of needle 8192"
  std::optional<std::uint32_t> address;  // record or routine address
  std::string field;                     // field name within the record
  std::string section;                   // section name
  std::string text() const;              // all of the above, for one line of text
  // Which part of which gauge, for reports that key on it (SARIF's logical
  // locations, --ignore ID@GAUGE); `text` already says as much in words.
  std::string gauge;       // the gauge's name, as the module has it
  std::string needle;      // the needle's place in its gauge's element tree ("0.1")
  std::string raw;         // the raw value that led there, as written in the message
  std::uint32_t base = 0;  // where the module lay when `address` was read
};

struct Finding {
  Finding() = default;
  Finding(Severity severity, std::string id, Place place, std::string message,
          std::optional<double> degrees = std::nullopt, std::string fix = {})
      : severity(severity),
        id(std::move(id)),
        place(std::move(place)),
        message(std::move(message)),
        degrees(degrees),
        fix(std::move(fix)) {}
  Finding(Severity severity, std::string id, Place place, std::string message, std::optional<emu::Instruction> at)
      : severity(severity),
        id(std::move(id)),
        place(std::move(place)),
        message(std::move(message)),
        instruction(std::move(at)) {}

  Severity severity = Severity::error;
  std::string id;  // stable, dotted: family.kind
  Place place;
  std::string message;  // one sentence
  // How far a needle would turn because of it, for findings about readings.
  std::optional<double> degrees;
  std::string fix;                              // one sentence on how to fix it, when there is one to give
  std::optional<emu::Instruction> instruction;  // a fault in a call: the instruction at fault, when known
};

}  // namespace panel
