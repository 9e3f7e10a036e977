// Number formatting for the reader's one-line error messages.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace pe {

inline std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace pe
