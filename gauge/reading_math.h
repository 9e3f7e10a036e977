// The arithmetic of the two needle readings, free of the module's records so
// that it compiles for the 32-bit module and natively for tests alike.
//
// Every step is a 64-bit IEEE operation (SSE2 in the module): a wider
// intermediate would change where the sub-dial truncates. No input may raise
// the invalid-operation flag, and any arithmetic or compare on a signalling
// NaN does, so the raw value is classified by its bit pattern first.
#pragma once
#include <bit>
#include <cstdint>

namespace reading {

inline constexpr double raw_full_scale = 16384.0;  // the host's 100 %
inline constexpr double main_limit = 106.0;        // the red limit mark

// What the sub-dial shows when the tenths of a percent do not fit a signed
// 32-bit integer (finite raw values beyond about +-3.5e10): 0, the same as
// for negative, infinite and not-a-number values.
inline constexpr double sub_dial_out_of_domain = 0.0;

// A raw value with the two 32-bit words of its bit pattern. The words are
// read from memory on their own, so classifying the value costs no trip from
// a floating-point register to an integer one.
struct Raw {
  double value;
  std::uint32_t low, high;
};

inline Raw read_raw(const double* at) {
  Raw raw;
  raw.value = *at;
  __builtin_memcpy(&raw.low, at, 4);
  __builtin_memcpy(&raw.high, reinterpret_cast<const unsigned char*>(at) + 4, 4);
  return raw;
}

// High words: +inf (NaNs have this exponent and a nonzero fraction).
inline constexpr std::uint32_t infinity_high = 0x7FF0'0000, magnitude_mask = 0x7FFF'FFFF;

// The least raw value whose tenths of a percent reach 2^31, and its words.
inline constexpr double first_raw_beyond_int32 = 2147483648.0 / 1000.0 * raw_full_scale;
static_assert(first_raw_beyond_int32 / raw_full_scale * 1000.0 >= 2147483648.0);
static_assert(std::bit_cast<double>(std::bit_cast<std::uint64_t>(first_raw_beyond_int32) - 1) /
                  raw_full_scale * 1000.0 < 2147483648.0);
inline constexpr std::uint64_t beyond_int32_bits = std::bit_cast<std::uint64_t>(first_raw_beyond_int32);
inline constexpr auto beyond_int32_high = static_cast<std::uint32_t>(beyond_int32_bits >> 32);
inline constexpr auto beyond_int32_low = static_cast<std::uint32_t>(beyond_int32_bits);

// Percent, held to [0, 106]; not-a-number gives 0.
inline double main_needle(Raw raw) {
  if (raw.high < infinity_high) {
    // +0 or positive and finite: the reading cannot fall below 0.
    const double percent = raw.value / raw_full_scale * 100.0;
    return __builtin_isgreater(percent, main_limit) ? main_limit : percent;
  }
  const std::uint32_t magnitude = raw.high & magnitude_mask;
  if (magnitude > infinity_high || (magnitude == infinity_high && raw.low != 0)) return 0.0;  // NaN
  const double percent = raw.value / raw_full_scale * 100.0;
  if (__builtin_isgreater(percent, main_limit)) return main_limit;
  return __builtin_isgreaterequal(percent, 0.0) ? percent : 0.0;
}

// Tenths of a percent, truncated, modulo 100: a whole number 0 to 99.
inline double sub_dial(Raw raw) {
  // A negative count of tenths leaves a remainder <= 0, which reads 0, so only
  // +0 and positive values below the int32 edge are converted. Compared as
  // unsigned bit patterns they are exactly those below the edge's: the sign
  // bit, NaNs and infinities all compare above it.
  const bool in_domain = raw.high < beyond_int32_high ||
                         (raw.high == beyond_int32_high && raw.low < beyond_int32_low);
  if (!in_domain) return sub_dial_out_of_domain;
  const double tenths = raw.value / raw_full_scale * 1000.0;
  const auto whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(tenths));
  return static_cast<double>(static_cast<std::int32_t>(whole % 100u));
}

}  // namespace reading
