// Number formatting for the host's messages and listings.
#pragma once
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace emu {

// 0x-prefixed, at least eight hex digits: addresses and words line up.
inline std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIx64, v);
  return text;
}

}  // namespace emu
