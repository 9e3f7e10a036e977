#include "host/emu/x87.h"

#include <bit>
#include <cmath>

namespace emu {

double extended_to_double(std::uint64_t significand, std::uint16_t sign_exponent) {
  const bool negative = sign_exponent & 0x8000;
  const int exponent = sign_exponent & 0x7FFF;
  if (exponent == 0x7FFF) {
    const std::uint64_t fraction = significand & 0x7FFF'FFFF'FFFF'FFFFull;
    std::uint64_t bits = (negative ? 1ull << 63 : 0) | (0x7FFull << 52);
    if (fraction != 0) {  // NaN: keep the payload's top bits, never let it become infinity
      bits |= fraction >> 11;
      if ((bits & 0xF'FFFF'FFFF'FFFFull) == 0) bits |= 1ull << 51;
    }
    return std::bit_cast<double>(bits);
  }
  if (significand == 0) return negative ? -0.0 : 0.0;
  // value = significand * 2^(exponent - 16383 - 63); denormals use exponent 1.
  const int scale = (exponent == 0 ? 1 : exponent) - 16383 - 63;
  const double magnitude = std::ldexp(static_cast<double>(significand), scale);
  return negative ? -magnitude : magnitude;
}

}  // namespace emu
