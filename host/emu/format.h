// Number formatting for the host's messages and listings.
#pragma once
#include <cstdint>
#include <string>

#include "host/pe/hex.h"

namespace emu {

// Addresses and words, at least eight hex digits so they line up.
inline std::string hex(std::uint64_t v) { return pe::hex(v, 8); }

}  // namespace emu
