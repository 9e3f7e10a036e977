// The reading arithmetic, compiled natively with SSE2 doubles, under every
// host floating-point state: for every input it raises no exception flag at
// all, leaves MXCSR and the x87 control word as it found them, and reads the
// same as under the default state. With every exception unmasked, a single
// exception would stop the test with SIGFPE.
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
#include <random>
#include <vector>

#include "gauge/reading_math.h"
#include "tests/gauge/raw_values.h"

namespace {

using raw_values::special_inputs;

// A whole number from 0 to 99, judged from the bits alone.
bool is_sub_dial_reading(std::uint64_t bits) {
  for (int k = 0; k < 100; ++k)
    if (bits == std::bit_cast<std::uint64_t>(static_cast<double>(k))) return true;
  return false;
}

// In [0, 106] and a number (or -0); non-negative doubles order like their bit patterns.
bool is_main_reading(std::uint64_t bits) {
  return bits <= std::bit_cast<std::uint64_t>(106.0) || bits == 0x8000000000000000;
}

std::uint32_t mxcsr() {
  std::uint32_t v;
  asm volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void set_mxcsr(std::uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }
std::uint16_t x87_control_word() {
  std::uint16_t v;
  asm volatile("fnstcw %0" : "=m"(v));
  return v;
}
void set_x87_control_word(std::uint16_t v) { asm volatile("fldcw %0" : : "m"(v)); }
// The x87 exception flags.
std::uint16_t x87_exception_flags() {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=m"(status));
  return status & 0x3F;
}

struct FpState {
  const char* name;
  std::uint32_t mxcsr;
  std::uint16_t x87;
};

// MXCSR: rounding in bits 13-14, FTZ bit 15, DAZ bit 6, masks bits 7-12.
// x87: masks bits 0-5, precision bits 8-9, rounding bits 10-11; bit 6 always
// reads as set. With every exception unmasked the test would stop on a
// single one, the x87's denormal operand (an `fld` of a subnormal double)
// included.
const FpState states[] = {
    {"default", 0x1F80, 0x037F},
    {"sse round toward zero", 0x7F80, 0x037F},
    {"sse round up", 0x5F80, 0x037F},
    {"sse round down", 0x3F80, 0x037F},
    {"sse flush-to-zero, denormals-are-zero", 0x9FC0, 0x037F},
    {"sse every exception unmasked", 0x0000, 0x037F},
    {"sse round toward zero, FTZ+DAZ, unmasked", 0xE040, 0x037F},
    {"x87 24-bit, round toward zero", 0x1F80, 0x0C7F},
    {"x87 every exception unmasked", 0x1F80, 0x0340},
    {"both units every exception unmasked", 0x0000, 0x0340},
    {"sse flags already set", 0x1FBF, 0x037F},
};

struct Readings {
  std::uint64_t main, sub;
};

// Runs both readings under `state`; checks the flags and control words it
// leaves and returns the readings' bits.
Readings read_under(const FpState& state, std::uint64_t in) {
  volatile std::uint64_t in_bits = in;
  const double raw = std::bit_cast<double>(static_cast<std::uint64_t>(in_bits));
  reading::SseSave save;

  asm volatile("fnclex");
  set_x87_control_word(state.x87);
  set_mxcsr(state.mxcsr);
  const long double main = reading::main_needle(&raw, save);
  const long double sub = reading::sub_dial(&raw, save);
  const std::uint32_t mxcsr_after = mxcsr();
  const std::uint16_t x87_after = x87_control_word();
  const std::uint16_t x87_flags = x87_exception_flags();
  asm volatile("fnclex");
  set_mxcsr(0x1F80);
  set_x87_control_word(0x037F);

  EXPECT_EQ(mxcsr_after, state.mxcsr);  // flags included
  EXPECT_EQ(x87_after, state.x87);
  EXPECT_EQ(x87_flags, 0);
  return {std::bit_cast<std::uint64_t>(static_cast<double>(main)),
          std::bit_cast<std::uint64_t>(static_cast<double>(sub))};
}

TEST(NeedleReadingFlags, NoExceptionAndTheSameReadingsUnderEveryHostState) {
  for (std::uint64_t in : special_inputs()) {
    SCOPED_TRACE(testing::Message() << std::hex << "raw bits 0x" << in);
    const Readings expected = read_under(states[0], in);
    EXPECT_TRUE(is_main_reading(expected.main)) << expected.main;
    EXPECT_TRUE(is_sub_dial_reading(expected.sub)) << expected.sub;
    for (const FpState& state : states) {
      SCOPED_TRACE(state.name);
      const Readings got = read_under(state, in);
      EXPECT_EQ(got.main, expected.main);
      EXPECT_EQ(got.sub, expected.sub);
    }
  }
}

// Each fesetround mode, set the standard way, with random raw values over the
// working range and a little beyond: readings equal the round-to-nearest ones.
TEST(NeedleReadingFlags, EveryFesetroundModeReadsLikeRoundToNearest) {
  std::mt19937_64 random(0xF0E5E7);
  std::uniform_real_distribution<double> range(-100.0, 40000.0);
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(testing::Message() << "fesetround " << mode);
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
      const double raw = range(random);
      reading::SseSave save;
      const double main_nearest = static_cast<double>(reading::main_needle(&raw, save));
      const double sub_nearest = static_cast<double>(reading::sub_dial(&raw, save));
      std::feclearexcept(FE_ALL_EXCEPT);
      std::fesetround(mode);
      const long double main = reading::main_needle(&raw, save);
      const long double sub = reading::sub_dial(&raw, save);
      const int flags = std::fetestexcept(FE_ALL_EXCEPT);
      const int mode_after = std::fegetround();
      std::fesetround(FE_TONEAREST);
      EXPECT_EQ(flags, 0);
      EXPECT_EQ(mode_after, mode);
      mismatches += static_cast<double>(main) != main_nearest || static_cast<double>(sub) != sub_nearest;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The flag checks above would pass vacuously if the flags could not be seen
// at all: a conversion of NaN, done the plain way, must raise one.
TEST(NeedleReadingFlags, FlagIsObservable) {
  volatile double nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile int converted = static_cast<int>(nan);
  (void)converted;
  EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
}

// The remainder table against the % operator for every count of tenths the
// common path can reach.
TEST(NeedleReadingRemainder, TableMatchesDivisionForEveryReachableCount) {
  std::uint32_t first_wrong = reading::fast_remainder_limit;
  for (std::uint32_t n = 0; n < reading::fast_remainder_limit && first_wrong == reading::fast_remainder_limit; ++n)
    if (static_cast<std::uint32_t>(reading::remainder_by_100(n)) != n % 100) first_wrong = n;
  EXPECT_EQ(first_wrong, reading::fast_remainder_limit);
}

}  // namespace
