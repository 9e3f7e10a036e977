// The raw values the value-routine tests call with, and the readings they
// must give, written from the reading rules with plain 64-bit arithmetic.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace raw_values {

// Out-of-domain sub-dial reading (tenths of a percent beyond int32): the
// module's documented choice.
inline constexpr double out_of_domain_sub_dial = 0;

// Divide then multiply, then hold to [0, 106]; not a number reads 0.
inline double reference_main(double raw) {
  const double percent = raw / 16384.0 * 100.0;
  if (std::isnan(percent) || percent < 0) return 0;
  return percent > 106 ? 106 : percent;
}

// Truncate the tenths, remainder with the sign of the dividend; nullopt
// where the tenths do not fit a signed 32-bit integer.
inline std::optional<double> reference_sub_dial(double raw) {
  const double tenths = raw / 16384.0 * 1000.0;
  if (std::isnan(tenths) || std::isinf(tenths)) return 0.0;
  const double whole = std::trunc(tenths);
  if (whole < -2147483648.0 || whole > 2147483647.0) return std::nullopt;
  const auto remainder = static_cast<std::int64_t>(whole) % 100;
  return remainder < 0 ? 0.0 : static_cast<double>(remainder);
}

// Raw value whose tenths of a percent are exactly `tenths` (both powers of two
// scale exactly, so this is the double nearest to the int32 edges).
inline double raw_for_tenths(double tenths) { return tenths / 1000.0 * 16384.0; }

// Not-a-number, infinities, zeros, subnormals, the int32 edges of the tenths,
// the readings' own edges and the routines' common-path edges, each finite
// value with its two neighbours.
inline std::vector<std::uint64_t> special_inputs() {
  std::vector<std::uint64_t> bits = {
      0x7FF8000000000000,  // default quiet NaN
      0xFFF8000000000000,  // negative quiet NaN (x86's "indefinite")
      0x7FF8DEADBEEF0001,  // quiet NaN with payload
      0x7FFFFFFFFFFFFFFF,  // quiet NaN, all payload bits
      0x7FF0000000000001,  // signalling NaN, smallest payload
      0x7FF4000000000000,  // signalling NaN
      0xFFF0000000000001,  // negative signalling NaN
      0x7FF7FFFFFFFFFFFF,  // signalling NaN, all payload bits
      0x7FF0000000000000,  // +inf
      0xFFF0000000000000,  // -inf
      0x0000000000000000,  // +0
      0x8000000000000000,  // -0
      0x0000000000000001,  // smallest subnormal
      0x000FFFFFFFFFFFFF,  // largest subnormal
      0x800FFFFFFFFFFFFF,  // negative subnormal
      0x8000000000000001,  // smallest negative subnormal: reads -0 on the main needle
  };
  const double finite[] = {
      std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::max(),
      1e300,
      -1e300,
      3.5e10,
      -3.5e10,
      3.6e10,
      -3.6e10,
      raw_for_tenths(2147483648.0),
      raw_for_tenths(-2147483648.0),
      raw_for_tenths(2147483647.0),
      raw_for_tenths(-2147483649.0),
      491.52,
      163.84,
      163.83,
      15990,
      17367.04,
      20000,
      -100,
      0x1p29,
      1e-306,
      -1e-306,
      1e-310,              // a subnormal main reading
      0x1p-1022 * 163.84,  // about where main readings turn normal
      0x1p-1008,           // below it raw / 16384 is no longer exact
      0.5,
      2,  // the main routine's common path: 2 up to 131072
      131072,
  };
  for (double v : finite) {
    bits.push_back(std::bit_cast<std::uint64_t>(v));
    bits.push_back(std::bit_cast<std::uint64_t>(std::nextafter(v, 0.0)));
    bits.push_back(std::bit_cast<std::uint64_t>(std::nextafter(v, v * 2)));
  }
  return bits;
}

// The doubles around every tenth-of-a-percent boundary near 0, 10 %, 100 %
// and 106 %, and around the int32 edges of the tenths.
inline std::vector<std::uint64_t> boundary_inputs() {
  std::vector<std::uint64_t> out;
  auto around = [&](double centre) {
    double down = centre, up = centre;
    out.push_back(std::bit_cast<std::uint64_t>(centre));
    for (int i = 0; i < 3; ++i) {
      down = std::nextafter(down, -std::numeric_limits<double>::infinity());
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      out.push_back(std::bit_cast<std::uint64_t>(down));
      out.push_back(std::bit_cast<std::uint64_t>(up));
    }
  };
  for (int first : {-20, 80, 980, 1040})
    for (int k = first; k <= first + 40; ++k) around(k * 16384.0 / 1000.0);
  for (double tenths : {2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0}) around(raw_for_tenths(tenths));
  return out;
}

}  // namespace raw_values
