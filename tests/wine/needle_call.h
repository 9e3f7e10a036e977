// One call of a needle's value routine, as the host makes it: write the raw
// value into the needle's source variable, then pass the variable's address.
#pragma once
#include <cstdint>
#include <string>

#include "loaded_module.h"

struct NeedleCall {
  std::uint64_t reading_bits = 0;
  std::string problems;  // empty, or "; ..." for each thing that went wrong
};

NeedleCall call_needle(const LoadedModule& module, std::uint32_t needle, std::uint64_t raw_bits);
