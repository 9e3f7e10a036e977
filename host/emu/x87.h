// The x87's 80-bit extended format, as the emulator reports a register, and
// how the x87 stores it to a double.
#pragma once
#include <cstdint>

namespace emu {

// What the x87 makes of an 80-bit encoding when it stores it (fstp qword).
enum class ExtendedClass {
  normal,           // a value it supports: zeros, denormals, normals, infinities, NaNs
  invalid,          // unnormal, pseudo-infinity or pseudo-NaN (integer bit clear with a nonzero exponent):
                    // an invalid operand, stored as the default NaN
  pseudo_denormal,  // exponent 0 with the integer bit set: read as if its exponent were 1; a denormal
                    // operand to arithmetic (the store itself raises only underflow and precision)
};

struct StoredDouble {
  double value;
  ExtendedClass kind;
};

// The double the x87 stores for an 80-bit value (64-bit significand with
// explicit integer bit, 15-bit biased exponent and sign) with its exceptions
// masked and rounding to nearest: the nearest double, exact for any value
// that came from a double; a NaN keeps the top 52 bits of its payload and
// comes out quiet; an invalid encoding gives the default NaN.
StoredDouble store_extended(std::uint64_t significand, std::uint16_t sign_exponent);

// store_extended's double alone.
double extended_to_double(std::uint64_t significand, std::uint16_t sign_exponent);

}  // namespace emu
