// Names for the module's record addresses, so listings read as records
// rather than bare numbers.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "host/emu/host.h"

namespace cli {

class RecordNames {
 public:
  // Names the exports, every gauge header, element list, element, failure
  // list and scale table reachable from Linkage.
  explicit RecordNames(const emu::Host& host);
  void add(std::uint32_t address, std::string name);
  // The name, or empty for an address that is none of the above.
  std::string operator()(std::uint32_t address) const;

 private:
  std::map<std::uint32_t, std::string> names_;
};

// "static image" or "needle", by element kind.
std::string element_kind_name(std::uint32_t kind);

}  // namespace cli
