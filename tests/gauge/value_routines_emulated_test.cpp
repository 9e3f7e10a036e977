// The two value routines of the built module, called by the emulated host
// through the needle records, the way the panel host calls them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "host/panel/host.h"
#include "host/panel/record_walker.h"
#include "tests/gauge/raw_values.h"

namespace {

using raw_values::out_of_domain_sub_dial;
using raw_values::reference_main;
using raw_values::reference_sub_dial;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

struct Needles {
  std::uint32_t sub_dial = 0, main = 0;
};

// Finds the needles as the host does, by walking the gauge's element tree.
Needles find_needles(const panel::Host& host) {
  Needles found;
  for (const auto& element : panel::walk_records(host).gauges.at(0).elements) {
    if (element.kind != 1) continue;
    if (element.resource == 8195) found.sub_dial = element.address;
    if (element.resource == 8192) found.main = element.address;
  }
  return found;
}

struct HostSetup {
  const char* name;
  std::uint16_t x87_control_word;
  std::uint32_t mxcsr;
  std::optional<std::uint32_t> base;
};

// The host states the readings must not depend on: x87 precision and
// rounding, and MXCSR rounding modes, flush-to-zero with denormals-are-zero,
// unmasked exceptions and exception flags left set.
const HostSetup host_states[] = {
    {"DefaultControlWords", 0x037F, 0x1F80, std::nullopt},
    {"X87Precision24Bit", 0x007F, 0x1F80, std::nullopt},
    {"X87RoundTowardZero", 0x0F7F, 0x1F80, std::nullopt},
    {"SseRoundTowardZero", 0x037F, 0x7F80, std::nullopt},
    {"SseRoundUp", 0x037F, 0x5F80, std::nullopt},
    {"SseRoundDown", 0x037F, 0x3F80, std::nullopt},
    {"SseFlushToZeroDenormalsAreZero", 0x037F, 0x9FC0, std::nullopt},
    {"SseUnmaskedWithFlagsSet", 0x037F, 0x003F, std::nullopt},
    {"EverythingAtOnce", 0x0C7F, 0xFFC0, std::nullopt},
    {"RelocatedBase", 0x037F, 0x1F80, 0x30000000},
};

void PrintTo(const HostSetup& setup, std::ostream* out) { *out << setup.name; }

class NeedleValueRoutines : public testing::TestWithParam<HostSetup> {
 protected:
  void SetUp() override {
    panel::Options options;
    options.base = GetParam().base;
    host_.emplace(GAUGE_FILE, options);
    host_->attach();
    host_->set_fpu(GetParam().x87_control_word, GetParam().mxcsr);
    needles_ = find_needles(*host_);
    ASSERT_NE(needles_.sub_dial, 0u);
    ASSERT_NE(needles_.main, 0u);
  }
  double main(std::uint64_t raw) { return checked(host_->call_value_routine_bits(needles_.main, raw)); }
  double sub_dial(std::uint64_t raw) { return checked(host_->call_value_routine_bits(needles_.sub_dial, raw)); }
  // The host's control words come back as they went in.
  double checked(double reading) {
    EXPECT_EQ(host_->mxcsr_after(), GetParam().mxcsr);
    EXPECT_EQ(host_->x87_control_word_after(), GetParam().x87_control_word);
    return reading;
  }

  std::optional<panel::Host> host_;
  Needles needles_;
};

struct Case {
  std::uint64_t raw;
  double main, sub_dial;
};

Case at(double raw, double main, double sub_dial) { return {bits(raw), main, sub_dial}; }

TEST_P(NeedleValueRoutines, ReadingsOfKnownValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      at(0, 0, 0),
      at(163.84, 1, 10),
      at(1638.4, 10, 0),
      at(491.52, 3, 30),  // just under 491.52, yet exactly 30 tenths in 64 bits
      at(8192, 50, 0),
      at(15990, 97.59521484375, 75),
      at(16383, 99.993896484375, 99),
      at(16384, 100, 0),
      at(17367.04, 106, 60),              // exactly 106 passes through
      at(20000, 106, 20),                 // held at the limit; the sub-dial keeps turning
      at(163.83, 0.9999389648437501, 9),  // a hair under a tenth truncates down
      at(-100, 0, 0),
      at(-0.0, -0.0, 0),
      at(-3.5e10, 0, 0),
      at(inf, 106, 0),
      at(-inf, 0, 0),
      {0x7FF8000000000000, 0, 0},               // quiet NaN
      {0xFFF8000000000000, 0, 0},               // negative quiet NaN
      {0x7FF0000000000001, 0, 0},               // signalling NaN
      {0x7FF4DEADBEEF0001, 0, 0},               // signalling NaN with a payload
      at(4.9e-324, 4.9e-324 / 16384 * 100, 0),  // smallest subnormal
      // Subnormal raw values and readings: flush-to-zero or
      // denormals-are-zero would read 0, or -0 for the negative one.
      at(1e-310, 1e-310 / 16384 * 100, 0),
      at(0x1p-1030, 0x1p-1030 / 16384 * 100, 0),
      at(-1e-310, 0, 0),
      // Beyond int32 tenths: the out-of-domain reading, either sign.
      at(3.6e10, 106, out_of_domain_sub_dial),
      at(-3.6e10, 0, out_of_domain_sub_dial),
      at(1e300, 106, out_of_domain_sub_dial),
      at(-std::numeric_limits<double>::max(), 0, out_of_domain_sub_dial),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw " << from_bits(c.raw) << std::hex << " (0x" << c.raw << ")");
    EXPECT_EQ(bits(main(c.raw)), bits(c.main)) << main(c.raw);
    EXPECT_EQ(bits(sub_dial(c.raw)), bits(c.sub_dial)) << sub_dial(c.raw);
  }
}

using raw_values::boundary_inputs;

// Checks one input against the reference; returns false after the first
// mismatch is reported, so a broken build does not flood the log.
bool agrees(double main_reading, double sub_reading, std::uint64_t raw) {
  const double expected_main = reference_main(from_bits(raw));
  const std::optional<double> expected_sub = reference_sub_dial(from_bits(raw));
  const bool main_ok = bits(main_reading) == bits(expected_main) && main_reading >= 0 && main_reading <= 106;
  const bool sub_ok = bits(sub_reading) == bits(expected_sub.value_or(out_of_domain_sub_dial)) &&
                      sub_reading == std::trunc(sub_reading) && sub_reading >= 0 && sub_reading <= 99;
  EXPECT_TRUE(main_ok) << std::hex << "raw 0x" << raw << std::dec << " (" << from_bits(raw) << "): main "
                       << main_reading << ", expected " << expected_main;
  EXPECT_TRUE(sub_ok) << std::hex << "raw 0x" << raw << std::dec << " (" << from_bits(raw) << "): sub-dial "
                      << sub_reading << ", expected " << expected_sub.value_or(out_of_domain_sub_dial);
  return main_ok && sub_ok;
}

TEST_P(NeedleValueRoutines, BoundariesAndSpecialValuesMatchReference) {
  std::vector<std::uint64_t> raws = boundary_inputs();
  for (std::uint64_t raw : raw_values::special_inputs()) raws.push_back(raw);
  for (std::uint64_t raw : raws)
    if (!agrees(main(raw), sub_dial(raw), raw)) return;
}

INSTANTIATE_TEST_SUITE_P(HostFpu, NeedleValueRoutines, testing::ValuesIn(host_states),
                         [](const testing::TestParamInfo<HostSetup>& info) { return std::string(info.param.name); });

// A million random bit patterns (fixed seed), plus random values over the
// dial's working range, against the reference; each call under the next of
// the host states in turn.
TEST(NeedleValueRoutinesSweep, RandomInputsMatchReferenceUnderEveryHostState) {
  // Millions of calls on one host: far past a command's instruction budget.
  panel::Host host(GAUGE_FILE, {.command_instruction_budget = UINT64_MAX});
  host.attach();
  const Needles needles = find_needles(host);
  std::mt19937_64 random(0x5EEDF00DC0FFEE01);
  std::uniform_real_distribution<double> working_range(-2000.0, 20000.0);
  for (int i = 0; i < 1'200'000; ++i) {
    const HostSetup& state = host_states[i % std::size(host_states)];
    host.set_fpu(state.x87_control_word, state.mxcsr);
    const std::uint64_t raw = i < 1'000'000 ? random() : bits(working_range(random));
    const double main = host.call_value_routine_bits(needles.main, raw);
    const double sub = host.call_value_routine_bits(needles.sub_dial, raw);
    if (!agrees(main, sub, raw)) {
      ADD_FAILURE() << "under host state " << state.name;
      return;
    }
  }
}

}  // namespace
