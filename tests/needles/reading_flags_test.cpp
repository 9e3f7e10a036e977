// The reading arithmetic, compiled natively with SSE2 doubles, must leave the
// invalid-operation flag clear for every input: NaNs of either kind with any
// payload, infinities, zeros, subnormals and values far beyond int32 tenths.
//
// Built at -O0 so the compiler cannot fold the computation; inputs travel as
// bit patterns and results are inspected as bits, so the test itself raises
// nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gauge/reading_math.h"

namespace {

// Raw value whose tenths of a percent are exactly `tenths` (both powers of two
// scale exactly, so this is the double nearest to the int32 edges).
double raw_for_tenths(double tenths) { return tenths / 1000.0 * 16384.0; }

std::vector<std::uint64_t> special_inputs() {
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
  };
  const double finite[] = {
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      1e300, -1e300, 3.5e10, -3.5e10, 3.6e10, -3.6e10,
      raw_for_tenths(2147483648.0), raw_for_tenths(-2147483648.0),
      raw_for_tenths(2147483647.0), raw_for_tenths(-2147483649.0),
  };
  for (double v : finite) {
    bits.push_back(std::bit_cast<std::uint64_t>(v));
    bits.push_back(std::bit_cast<std::uint64_t>(std::nextafter(v, 0.0)));
    bits.push_back(std::bit_cast<std::uint64_t>(std::nextafter(v, v * 2)));
  }
  return bits;
}

// A whole number from 0 to 99, judged from the bits alone.
bool is_sub_dial_reading(std::uint64_t bits) {
  for (int k = 0; k < 100; ++k)
    if (bits == std::bit_cast<std::uint64_t>(static_cast<double>(k))) return true;
  return false;
}

// In [0, 106] and a number; non-negative doubles order like their bit patterns.
bool is_main_reading(std::uint64_t bits) {
  return bits <= std::bit_cast<std::uint64_t>(106.0);
}

TEST(NeedleReadingFlags, NoInvalidOperationForAnyInput) {
  for (std::uint64_t in : special_inputs()) {
    volatile std::uint64_t in_bits = in;
    const double raw = std::bit_cast<double>(static_cast<std::uint64_t>(in_bits));

    std::feclearexcept(FE_ALL_EXCEPT);
    const double main = reading::main_needle(reading::read_raw(&raw));
    const double sub = reading::sub_dial(reading::read_raw(&raw));
    const bool invalid = std::fetestexcept(FE_INVALID) != 0;

    SCOPED_TRACE(testing::Message() << std::hex << "raw bits 0x" << in);
    EXPECT_FALSE(invalid);
    EXPECT_TRUE(is_main_reading(std::bit_cast<std::uint64_t>(main)) ||
                std::bit_cast<std::uint64_t>(main) == 0x8000000000000000)  // -0 passes through
        << std::bit_cast<std::uint64_t>(main);
    EXPECT_TRUE(is_sub_dial_reading(std::bit_cast<std::uint64_t>(sub)))
        << std::bit_cast<std::uint64_t>(sub);
  }
}

// The flag check above would pass vacuously if the flags could not be seen at
// all: a conversion of NaN, done the plain way, must raise it.
TEST(NeedleReadingFlags, FlagIsObservable) {
  volatile double nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile int converted = static_cast<int>(nan);
  (void)converted;
  EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
}

}  // namespace
