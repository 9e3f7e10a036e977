// The built module's value routines on the real CPU (tests/gauge/native/):
// under every x87 precision and rounding, every MXCSR rounding with and
// without flush-to-zero and denormals-are-zero, and every choice of unmasked
// exceptions (none, each alone, all), no call may trap, and each must leave
// the control words, MXCSR and the x87 status flags as it found them, keep
// the stack and the registers a caller relies on, and return the reading the
// rules give, bit for bit. Emulators judge none of this: they neither raise
// nor flag the x87's denormal operand.
#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gauge/native/runner.h"
#include "tests/gauge/raw_values.h"

namespace {

constexpr std::uint32_t preferred_base = 0x10000000, moved_base = 0x30000000;

// x87 control word: masks in bits 0-5, precision in 8-9 (0 single, 2
// double, 3 extended), rounding in 10-11; bit 6 is reserved, set.
// MXCSR: masks in bits 7-12, rounding in 13-14, flush-to-zero bit 15,
// denormals-are-zero bit 6.
constexpr std::uint16_t x87_masks = 0x3F, x87_reserved = 0x40;
constexpr std::uint32_t mxcsr_masks = 0x1F80, mxcsr_ftz = 0x8000, mxcsr_daz = 0x40;

struct State {
  std::uint16_t x87;
  std::uint32_t mxcsr;
};

// Exception choices, the same for both units (they share the bit order):
// all masked, each of the six unmasked alone, all unmasked.
std::vector<std::uint16_t> unmasked_choices() {
  std::vector<std::uint16_t> unmasked = {0};
  for (int bit = 0; bit < 6; ++bit) unmasked.push_back(static_cast<std::uint16_t>(1 << bit));
  unmasked.push_back(x87_masks);
  return unmasked;
}

std::vector<State> every_state() {
  std::vector<State> states;
  for (std::uint16_t unmasked : unmasked_choices())
    for (std::uint16_t precision : {0, 2, 3})
      for (std::uint16_t x87_rounding = 0; x87_rounding < 4; ++x87_rounding)
        for (std::uint32_t sse_rounding = 0; sse_rounding < 4; ++sse_rounding)
          for (std::uint32_t flush : {0u, mxcsr_ftz})
            for (std::uint32_t daz : {0u, mxcsr_daz}) {
              const auto x87 = static_cast<std::uint16_t>((x87_masks & ~unmasked) | x87_reserved | precision << 8 |
                                                          x87_rounding << 10);
              const std::uint32_t mxcsr =
                  (mxcsr_masks & ~(std::uint32_t{unmasked} << 7)) | sse_rounding << 13 | flush | daz;
              states.push_back({x87, mxcsr});
            }
  return states;
}

std::vector<std::uint64_t> raws() {
  std::vector<std::uint64_t> all = raw_values::special_inputs();
  for (std::uint64_t raw : raw_values::boundary_inputs()) all.push_back(raw);
  return all;
}

std::array<std::uint8_t, 10> extended(double reading) {
  const long double wide = reading;  // exact: every double is an extended value
  std::array<std::uint8_t, 10> bytes;
  std::memcpy(bytes.data(), &wide, 10);
  return bytes;
}

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

// One call's failures, or an empty string.
std::string judge(const native::Outcome& out, const State& s, double expected) {
  std::string wrong;
  if (out.signal) return "signal " + std::to_string(out.signal) + (out.signal == SIGFPE ? " (SIGFPE)" : "");
  if (out.x87_control != s.x87) wrong += " x87 control word " + hex(out.x87_control);
  if (out.mxcsr != s.mxcsr) wrong += " MXCSR " + hex(out.mxcsr);
  if (out.x87_status & 0x7F) wrong += " x87 flags " + hex(out.x87_status & 0x7F);
  if (((out.x87_status >> 11) & 7) != 7 || ((out.x87_status_popped >> 11) & 7) != 0)
    wrong += " x87 stack not one value deep";
  if (out.stack_moved != 0) wrong += " stack moved " + std::to_string(out.stack_moved);
  if (!out.registers_kept) wrong += " a kept register changed";
  if (out.result != extended(expected)) wrong += " reading differs";
  return wrong;
}

class NativeValueRoutines : public testing::TestWithParam<std::uint32_t> {
 protected:
  native::Runner runner;
  native::ModuleImage image{GAUGE_FILE, GetParam()};
  native::ValueRoutines routines = native::find_value_routines(image);
  native::Translation main{image, routines.main}, sub_dial{image, routines.sub_dial};
};

TEST_P(NativeValueRoutines, NoTrapAndTheRulesReadingUnderEveryHostState) {
  const std::vector<State> states = every_state();
  ASSERT_EQ(states.size(), 8u * 12u * 16u);
  int reported = 0;
  for (std::uint64_t raw : raws()) {
    const double value = std::bit_cast<double>(raw);
    const double expected_main = raw_values::reference_main(value);
    const double expected_sub = raw_values::reference_sub_dial(value).value_or(raw_values::out_of_domain_sub_dial);
    for (const State& s : states) {
      for (const auto& [name, routine, expected] :
           {std::tuple{"main", &main, expected_main}, std::tuple{"sub-dial", &sub_dial, expected_sub}}) {
        const std::string wrong = judge(runner.call(*routine, raw, s.x87, s.mxcsr), s, expected);
        if (wrong.empty()) continue;
        ADD_FAILURE() << name << " routine, raw " << hex(raw) << " (" << value << "), x87 " << hex(s.x87) << ", MXCSR "
                      << hex(s.mxcsr) << ":" << wrong;
        if (++reported == 20) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AtBase, NativeValueRoutines, testing::Values(preferred_base, moved_base),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                           return info.param == preferred_base ? std::string("Preferred") : std::string("Relocated");
                         });

// The checks above could pass vacuously if a trap never reached them: a
// plain `fld qword` of a subnormal must trap with the denormal operand
// unmasked, and load quietly with it masked.
TEST(NativeRunner, SeesTheDenormalOperandTrapOfAPlainDoubleLoad) {
  native::Runner runner;
  const std::uint64_t subnormal = std::bit_cast<std::uint64_t>(1e-310);
  EXPECT_EQ(runner.call(native::plain_double_load(), subnormal, 0x037D, 0x1F80).signal, SIGFPE);
  const native::Outcome masked = runner.call(native::plain_double_load(), subnormal, 0x037F, 0x1F80);
  EXPECT_EQ(masked.signal, 0);
  EXPECT_EQ(masked.x87_status & 0x02, 0x02) << "the denormal-operand flag";
  EXPECT_EQ(masked.result, extended(1e-310));
}

// The translation carries over every reachable instruction of both routines
// and refuses what it cannot run the same way.
TEST(NativeRunner, RefusesCodeThatLeavesTheRoutine) {
  native::ModuleImage image(GAUGE_FILE, preferred_base);
  const std::uint32_t linkage = image.export_address("Linkage");
  const std::uint32_t install = image.u32(image.u32(linkage + 24) + 16);  // a lifecycle routine: calls the host
  EXPECT_THROW(native::Translation(image, install), std::runtime_error);
}

}  // namespace
