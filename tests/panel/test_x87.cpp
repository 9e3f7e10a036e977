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

class ValueRoutines : public ::testing::Test {
 protected:
  panel::Host host{BAD_MODULE_FILE};
  std::vector<panel::Element> needles = panel::walk_records(host).gauges.at(0).elements;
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
