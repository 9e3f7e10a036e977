// Number formatting for the host's messages and listings.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>

#include "host/pe/hex.h"

namespace emu {

// Addresses and words, at least eight hex digits so they line up.
inline std::string hex(std::uint64_t v) { return pe::hex(v, 8); }

// A double as the shortest decimal text that reads back as exactly that
// double: how raw values and readings are shown everywhere.
inline std::string shortest(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

}  // namespace emu
