// Names for the module's record addresses, so listings read as records
// rather than bare numbers.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "host/model/module_model.h"

namespace model {

class RecordNames {
 public:
  // Names the exports, every gauge header, element list, element, failure
  // list, scale table and needle source variable of the model.
  explicit RecordNames(const Module& module);
  void add(std::uint32_t address, std::string name);
  // The name, or empty for an address that is none of the above.
  std::string operator()(std::uint32_t address) const;

 private:
  std::map<std::uint32_t, std::string> names_;
};

}  // namespace model
