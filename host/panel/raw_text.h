// A raw value, the double the host writes into a needle's variable, as
// every message and view names it: the shortest decimal that reads back
// exactly, or a NaN by its bits, which `gaugehost read --raw` takes back.
#pragma once
#include <bit>
#include <cstdint>
#include <string>

#include "host/emu/format.h"

namespace panel {

inline std::string raw_text(std::uint64_t raw_bits) {
  const double raw = std::bit_cast<double>(raw_bits);
  return raw == raw ? emu::shortest(raw) : pe::hex(raw_bits, 16);
}

}  // namespace panel
