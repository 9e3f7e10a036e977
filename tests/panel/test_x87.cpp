// Readings come back from the x87 bit for bit, and the host's FPU settings
// reach the module.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/emu/x87.h"
#include "host/panel/host.h"
#include "host/panel/record_walker.h"
#include "loaded_gauge.h"

namespace {

TEST(X87, ExtendedToDoubleMatchesTheHardwareConversion) {
  static_assert(std::numeric_limits<long double>::digits == 64, "needs the x87 extended long double");
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           97.59521484375,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           3.0e-310,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::bit_cast<double>(0x7FF8'0000'0000'0123ull),
                           std::bit_cast<double>(0xFFFC'0000'0000'0001ull)};
  for (double v : values) {
    const long double extended = v;
    std::uint64_t significand;
    std::uint16_t sign_exponent;
    std::memcpy(&significand, &extended, 8);
    std::memcpy(&sign_exponent, reinterpret_cast<const char*>(&extended) + 8, 2);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(emu::extended_to_double(significand, sign_exponent)),
              std::bit_cast<std::uint64_t>(v))
        << v;
  }
}

// What this machine's own x87 stores for an 80-bit encoding (fld tbyte, fstp
// qword, exceptions masked, rounding to nearest) and the exception flags the
// store raised, and the flags it raises as an operand of arithmetic (1 + it).
struct Stored {
  std::uint64_t bits;
  std::uint16_t store_status, operand_status;
};
Stored x87_stores(std::uint64_t significand, std::uint16_t sign_exponent) {
  const struct {
    std::uint64_t significand;
    std::uint16_t sign_exponent;
  } in{significand, sign_exponent};
  double out;
  std::uint16_t store, operand;
  asm volatile("fninit\n\tfldt %2\n\tfstpl %0\n\tfnstsw %1\n\tfninit" : "=m"(out), "=m"(store) : "m"(in));
  asm volatile("fninit\n\tfldt %1\n\tfld1\n\tfaddp\n\tfstp %%st(0)\n\tfnstsw %0\n\tfninit" : "=m"(operand) : "m"(in));
  return {std::bit_cast<std::uint64_t>(out), store, operand};
}

TEST(X87, EachEncodingIsStoredAsTheHardwareStoresIt) {
  using emu::ExtendedClass;
  constexpr std::uint64_t integer = 1ull << 63, default_nan = 0xFFF8'0000'0000'0000;
  constexpr std::uint16_t invalid_flag = 1, denormal_flag = 2;
  struct Case {
    const char* name;
    std::uint64_t significand;
    std::uint16_t sign_exponent;
    std::uint64_t bits;
    ExtendedClass kind;
  };
  const Case cases[] = {
      {"+0", 0, 0x0000, 0, ExtendedClass::normal},
      {"-0", 0, 0x8000, 0x8000'0000'0000'0000, ExtendedClass::normal},
      {"1", integer, 0x3FFF, 0x3FF0'0000'0000'0000, ExtendedClass::normal},
      {"97.59521484375", 0xC330'C000'0000'0000, 0x4005, 0x4058'6618'0000'0000, ExtendedClass::normal},
      {"2 - 2^-63 rounds up to 2", ~0ull, 0x3FFF, 0x4000'0000'0000'0000, ExtendedClass::normal},
      {"a tie rounds to even, down", integer | 0x400, 0x3FFF, 0x3FF0'0000'0000'0000, ExtendedClass::normal},
      {"a tie rounds to even, up", integer | 0xC00, 0x3FFF, 0x3FF0'0000'0000'0002, ExtendedClass::normal},
      {"largest double", 0xFFFF'FFFF'FFFF'F800, 0x43FE, 0x7FEF'FFFF'FFFF'FFFF, ExtendedClass::normal},
      {"past the largest double", ~0ull, 0x7FFE, 0x7FF0'0000'0000'0000, ExtendedClass::normal},
      {"smallest denormal double", integer, 0x3FFF - 1074, 1, ExtendedClass::normal},
      {"half of it: a tie, to 0", integer, 0x3FFF - 1075, 0, ExtendedClass::normal},
      {"just past half of it", integer | 1, 0x3FFF - 1075, 1, ExtendedClass::normal},
      // Rounded to 53 bits first, this would become a tie and round up again.
      {"a denormal double rounded once", 0x8000'0000'0000'17FF, 0x3FFF - 1023, 0x0008'0000'0000'0001,
       ExtendedClass::normal},
      {"-(extended denormal)", 1, 0x8000, 0x8000'0000'0000'0000, ExtendedClass::normal},
      {"+inf", integer, 0x7FFF, 0x7FF0'0000'0000'0000, ExtendedClass::normal},
      {"-inf", integer, 0xFFFF, 0xFFF0'0000'0000'0000, ExtendedClass::normal},
      {"quiet NaN keeps its payload's top", 0xC000'0000'0000'0FFF, 0x7FFF, 0x7FF8'0000'0000'0001,
       ExtendedClass::normal},
      {"signalling NaN comes out quiet", integer | 0x800, 0xFFFF, 0xFFF8'0000'0000'0001, ExtendedClass::normal},
      {"signalling NaN, payload below a double's", integer | 1, 0x7FFF, 0x7FF8'0000'0000'0000, ExtendedClass::normal},
      {"the default NaN", 0xC000'0000'0000'0000, 0xFFFF, default_nan, ExtendedClass::normal},
      {"unnormal 1", integer >> 1, 0x4000, default_nan, ExtendedClass::invalid},
      {"unnormal 97.59521484375", 0xC330'C000'0000'0000 >> 1, 0x4006, default_nan, ExtendedClass::invalid},
      {"-unnormal, smallest exponent", 0x0000'0000'0000'0001, 0x8001, default_nan, ExtendedClass::invalid},
      {"pseudo-zero", 0, 0x3FFF, default_nan, ExtendedClass::invalid},
      {"pseudo-infinity", 0, 0x7FFF, default_nan, ExtendedClass::invalid},
      {"-pseudo-infinity", 0, 0xFFFF, default_nan, ExtendedClass::invalid},
      {"pseudo-NaN", integer >> 1, 0x7FFF, default_nan, ExtendedClass::invalid},
      {"-pseudo-NaN", 1, 0xFFFF, default_nan, ExtendedClass::invalid},
      // Read as exponent 1: 2^-16382, far below a double's denormals.
      {"pseudo-denormal", integer, 0x0000, 0, ExtendedClass::pseudo_denormal},
      {"-pseudo-denormal", ~0ull, 0x8000, 0x8000'0000'0000'0000, ExtendedClass::pseudo_denormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const emu::StoredDouble got = emu::store_extended(c.significand, c.sign_exponent);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value), c.bits) << std::hex << std::bit_cast<std::uint64_t>(got.value);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(emu::extended_to_double(c.significand, c.sign_exponent)), c.bits);
    // The CPU is the reference: its double, and the flag each class raises
    // (a pseudo-denormal's store raises underflow; arithmetic on it, the
    // denormal-operand flag).
    const Stored cpu = x87_stores(c.significand, c.sign_exponent);
    EXPECT_EQ(cpu.bits, c.bits) << std::hex << cpu.bits;
    if (c.kind == ExtendedClass::invalid) EXPECT_TRUE(cpu.store_status & invalid_flag) << std::hex << cpu.store_status;
    if (c.kind == ExtendedClass::pseudo_denormal)
      EXPECT_TRUE(cpu.operand_status & denormal_flag) << std::hex << cpu.operand_status;
  }
}

class ValueRoutines : public ::testing::Test {
 protected:
  panel::Host host{BAD_MODULE_FILE};
  std::vector<panel::Element> needles = panel::walk_records(attached(host)).gauges.at(0).elements;
  std::uint32_t returns_its_value = needles.at(2).address;
  std::uint32_t x87_square = needles.at(3).address;
  std::uint32_t sse_two_over = needles.at(4).address;
};

TEST_F(ValueRoutines, AnyBitPatternGoesInAndComesBackThroughST0) {
  const std::uint64_t patterns[] = {
      0x0000'0000'0000'0000,  // +0
      0x8000'0000'0000'0000,  // -0
      0x0000'0000'0000'0001,  // smallest denormal
      0x800F'FFFF'FFFF'FFFF,  // largest negative denormal
      0x7FEF'FFFF'FFFF'FFFF,  // largest finite
      0xFFF0'0000'0000'0000,  // -inf
      0x7FF8'0000'0000'0123,  // quiet NaN with a payload
      0xFFF0'0000'0000'0001,  // signalling NaN
  };
  // Whether a signalling NaN comes back quieted is the emulated x87's
  // business (the hardware quiets it on load); every other bit is the host's.
  constexpr std::uint64_t quiet = 1ull << 51;
  for (std::uint64_t in : patterns) {
    const bool signalling = std::isnan(std::bit_cast<double>(in)) && !(in & quiet);
    const std::uint64_t compared = signalling ? ~quiet : ~0ull;
    // Repeated, so a call that left the x87 stack dirty would show.
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(host.call_value_routine_bits(returns_its_value, in)) & compared,
                in & compared)
          << std::hex << in;
  }
}

TEST_F(ValueRoutines, TheX87PrecisionControlIsTheHosts) {
  const double x = 1 + 0x1p-20;  // x * x = 1 + 2^-19 + 2^-40
  host.set_fpu(0x027F, 0x1F80);  // 53-bit precision
  EXPECT_EQ(host.call_value_routine(x87_square, x), 1 + 0x1p-19 + 0x1p-40);
  host.set_fpu(0x007F, 0x1F80);  // 24-bit precision
  EXPECT_EQ(host.call_value_routine(x87_square, x), 1 + 0x1p-19);
}

TEST_F(ValueRoutines, TheSseRoundingModeIsTheHosts) {
  volatile double two = 2, five = 5;  // 2/5 rounds up to nearest
  const double nearest = two / five;
  std::fesetround(FE_TOWARDZERO);
  const double toward_zero = two / five;
  std::fesetround(FE_TONEAREST);
  ASSERT_NE(nearest, toward_zero);
  host.set_fpu(0x037F, 0x1F80);
  EXPECT_EQ(host.call_value_routine(sse_two_over, 5), nearest);
  host.set_fpu(0x037F, 0x7F80);  // round toward zero
  EXPECT_EQ(host.call_value_routine(sse_two_over, 5), toward_zero);
}

}  // namespace
