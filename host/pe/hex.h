// Hexadecimal numbers for messages and listings: 0x-prefixed, padded with
// zeros to at least `digits` digits (8 lines addresses and words up).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace pe {

inline std::string hex(std::uint64_t v, int digits = 1) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace pe
