// The x87's 80-bit extended format, as the emulator reports a register.
#pragma once
#include <cstdint>

namespace emu {

// Converts an 80-bit extended value (64-bit significand with explicit
// integer bit, 15-bit biased exponent and sign) to the nearest double.
// Exact for any value that came from a double; NaN payloads keep their top
// 52 bits, quiet bit included.
double extended_to_double(std::uint64_t significand, std::uint16_t sign_exponent);

}  // namespace emu
