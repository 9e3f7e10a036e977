#include "host/panel/finding.h"

#include "host/emu/format.h"

namespace panel {

const char* severity_name(Severity s) {
  switch (s) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::note: return "note";
  }
  return "error";
}

std::string Place::text() const {
  std::string out = routine;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += ", ";
    out += part;
  };
  // "install routine at 0x10001000", as a fault in a call names its routine.
  if (address) out += (out.empty() ? "at " : " at ") + emu::hex(*address);
  if (!field.empty()) add("field " + field);
  if (!section.empty()) add("section " + section);
  return out.empty() ? "module" : out;
}

}  // namespace panel
