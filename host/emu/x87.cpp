#include "host/emu/x87.h"

#include <bit>

namespace emu {
namespace {

constexpr std::uint64_t integer_bit = 1ull << 63;
constexpr std::uint64_t sign_bit = 1ull << 63;
constexpr std::uint64_t fraction_mask = (1ull << 52) - 1;
constexpr std::uint64_t exponent_all_ones = 0x7FFull << 52;
// The "real indefinite": a negative quiet NaN with no payload.
constexpr std::uint64_t default_nan = 0xFFF8'0000'0000'0000ull;

// A finite value significand * 2^(exponent - 16383 - 63), significand not
// zero, rounded to the nearest double (ties to even) in one step, so that a
// result among the double's denormals is not rounded twice.
std::uint64_t round_to_double(std::uint64_t significand, int exponent) {
  const int lead = std::countl_zero(significand);
  significand <<= lead;
  // Now 1.f * 2^unbiased, with the integer bit at bit 63.
  const int biased = exponent - 16383 - lead + 1023;
  // Bits dropped: 11 for a normal double, more for a denormal one.
  const int drop = biased >= 1 ? 11 : 11 + 1 - biased;
  if (drop > 64) return 0;  // below half the smallest denormal
  const std::uint64_t kept = drop == 64 ? 0 : significand >> drop;
  const std::uint64_t half = 1ull << (drop - 1);
  const std::uint64_t rest = significand & (half | (half - 1));
  std::uint64_t mantissa = kept + (rest > half || (rest == half && (kept & 1)));
  if (biased < 1) return mantissa;  // a denormal, or the smallest normal once rounded up
  int e = biased;
  if (mantissa >> 53) {
    mantissa >>= 1;
    ++e;
  }
  if (e >= 0x7FF) return exponent_all_ones;
  return (std::uint64_t(e) << 52) | (mantissa & fraction_mask);
}

}  // namespace

StoredDouble store_extended(std::uint64_t significand, std::uint16_t sign_exponent) {
  const std::uint64_t sign = sign_exponent & 0x8000 ? sign_bit : 0;
  const int exponent = sign_exponent & 0x7FFF;
  const bool integer = significand & integer_bit;
  if (exponent != 0 && !integer) return {std::bit_cast<double>(default_nan), ExtendedClass::invalid};
  if (exponent == 0x7FFF) {
    const std::uint64_t fraction = significand & ~integer_bit;
    if (fraction == 0) return {std::bit_cast<double>(sign | exponent_all_ones), ExtendedClass::normal};
    // A NaN: its payload's top bits, made quiet as a signalling one is.
    const std::uint64_t quiet = 1ull << 51;
    return {std::bit_cast<double>(sign | exponent_all_ones | quiet | (fraction >> 11)), ExtendedClass::normal};
  }
  const ExtendedClass kind = exponent == 0 && integer ? ExtendedClass::pseudo_denormal : ExtendedClass::normal;
  if (significand == 0) return {std::bit_cast<double>(sign), kind};
  // Denormals and pseudo-denormals scale as exponent 1 does.
  return {std::bit_cast<double>(sign | round_to_double(significand, exponent == 0 ? 1 : exponent)), kind};
}

double extended_to_double(std::uint64_t significand, std::uint16_t sign_exponent) {
  return store_extended(significand, sign_exponent).value;
}

}  // namespace emu
