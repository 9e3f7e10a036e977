// Both value routines over a table of raw speeds, first with floating-point
// exceptions masked as usual, then with the invalid-operation trap armed.
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fp_traps.h"
#include "needle_call.h"
#include "panel_host.h"

namespace {

// Raw values of variable 135 as bit patterns (16384 stands for 100 %).
constexpr std::uint64_t readings_table[] = {
    0x0000000000000000,  // 0
    0x40647ae147ae147b,  // 163.84, 1 %
    0x409999999999999a,  // 1638.4, 10 %
    0x407eb851eb851eb8,  // 491.52, 3 %: tenths round to exactly 30
    0x40c0000000000000,  // 8192
    0x40cf3b0000000000,  // 15990
    0x40cfff8000000000,  // 16383
    0x40d0000000000000,  // 16384
    0x40d3880000000000,  // 20000: main held at 106, sub-dial turns on
    0xc059000000000000,  // -100
    0x40647a8f5c28f5c3,  // 163.83: a hair under a tenth
    0xc21faa3b50000000,  // -3.4e10
    0x7ff0000000000000,  // +infinity
    0xfff0000000000000,  // -infinity
    0x7ff8000000000000,  // quiet NaN
};

// States of the SSE control register that games and audio code leave in the
// process; the readings must not change under any of them.
struct HostMxcsr {
  std::uint32_t mxcsr;
  const char* name;
};
constexpr HostMxcsr host_mxcsr_states[] = {
    {0x7F80, "round toward zero"}, {0x5F80, "round up"},
    {0x3F80, "round down"},        {0x9FC0, "flush-to-zero, denormals-are-zero"},
    {0xFFFF, "everything set"},
};
// Besides the table: subnormal raw values, which the last state would read
// as zeros.
constexpr std::uint64_t subnormal_raws[] = {0x000012688b70e62b, 0x800012688b70e62b};  // +-1e-310

struct TrapCase {
  std::uint64_t raw;
  bool sub_dial_open;  // beyond the sub-dial's domain: any whole 0..99 will do
};

constexpr TrapCase trap_table[] = {
    {0x7ff8000000000000, false},  // quiet NaN
    {0xfff8000000000000, false},  // negative quiet NaN, the x87's default NaN
    {0x7ff0000000000001, false},  // signalling NaN
    {0xfff4000000000000, false},  // negative signalling NaN
    {0x7ff0000000000000, false},  // +infinity
    {0xfff0000000000000, false},  // -infinity
    {0x4222a05f20000000, true},   // 4e10: tenths past the 32-bit range
    {0xc222a05f20000000, true},   // -4e10
    {0x7e37e43c8800759c, true},   // 1e300
    {0xfe37e43c8800759c, true},   // -1e300
    {0x40cf3b0000000000, false},  // 15990, an ordinary reading
};

bool whole_in_range(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, 8);
  return value >= 0 && value <= 99 && value == static_cast<int>(value);
}

}  // namespace

std::string double_text(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, 8);
  char text[64];
  std::snprintf(text, sizeof text, "0x%016llx (%.17g)", static_cast<unsigned long long>(bits), value);
  return text;
}

void report_readings(LoadedModule& m, const GaugeRecords& r) {
  if (r.main == 0 || r.subdial == 0) {
    std::printf("readings: the element tree has no needles\n");
    return;
  }
  for (std::uint64_t raw : readings_table) {
    NeedleCall main = call_needle(m, r.main, raw), sub = call_needle(m, r.subdial, raw);
    std::printf("reading %s: main %s, sub %s%s%s\n", double_text(raw).c_str(), double_text(main.reading_bits).c_str(),
                double_text(sub.reading_bits).c_str(), main.problems.c_str(), sub.problems.c_str());
  }
}

void report_readings_under_host_mxcsr(LoadedModule& m, const GaugeRecords& r) {
  if (r.main == 0 || r.subdial == 0) return;
  std::vector<std::uint64_t> raws(std::begin(readings_table), std::end(readings_table));
  raws.insert(raws.end(), std::begin(subnormal_raws), std::end(subnormal_raws));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t raw : raws) {
    expected.push_back(call_needle(m, r.main, raw).reading_bits);
    expected.push_back(call_needle(m, r.subdial, raw).reading_bits);
  }
  for (const HostMxcsr& state : host_mxcsr_states) {
    unsigned same = 0;
    std::string differences, kept = "kept";
    for (std::size_t i = 0; i < raws.size(); ++i) {
      for (int needle = 0; needle < 2; ++needle) {
        // Set just around the call: nothing else here runs in that state.
        const unsigned set = state.mxcsr & 0xFFFF;
        _mm_setcsr(set);
        NeedleCall call = call_needle(m, needle ? r.subdial : r.main, raws[i]);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(0x1F80);
        if (after != set) {
          char text[32];
          std::snprintf(text, sizeof text, "changed to 0x%04x", after);
          kept = text;
        }
        if (call.reading_bits == expected[2 * i + needle] && call.problems.empty()) {
          ++same;
        } else {
          differences += "; " + double_text(raws[i]) + (needle ? " sub " : " main ") + double_text(call.reading_bits) +
                         call.problems;
        }
      }
    }
    std::printf("mxcsr 0x%04x (%s): %u of %zu readings as under 0x1f80, mxcsr %s%s\n",
                static_cast<unsigned>(state.mxcsr), state.name, same, 2 * raws.size(), kept.c_str(),
                differences.c_str());
  }
}

void report_fp_traps(LoadedModule& m, const GaugeRecords& r) {
  install_fp_exception_handler();
  arm_invalid_trap();
  std::printf("trap armed: x87 invalid %s, sse invalid %s\n", x87_invalid_unmasked() ? "unmasked" : "masked",
              sse_invalid_unmasked() ? "unmasked" : "masked");
  // The watch must see an operation that does raise invalid.
  struct Check {
    const char* name;
    void (*operation)();
  };
  for (Check check : {Check{"sse", sse_ordered_compare_with_nan}, Check{"x87", x87_ordered_compare_with_nan}}) {
    arm_invalid_trap();
    check.operation();
    bool flag = invalid_flag_raised();
    unsigned caught = fp_exceptions_caught();
    disarm_fp_traps();
    std::printf("trap check: %s compare with NaN %s\n", check.name,
                flag || caught ? "raises invalid" : "raises NOTHING: the watch is blind");
    if (caught == 0)
      std::fprintf(stderr,
                   "panel_host: unmasked %s exceptions are not delivered here; "
                   "the invalid flag stands in\n",
                   check.name);
  }
  if (r.main == 0 || r.subdial == 0) return;

  for (const TrapCase& c : trap_table) {
    arm_invalid_trap();
    NeedleCall main = call_needle(m, r.main, c.raw), sub = call_needle(m, r.subdial, c.raw);
    bool flag = invalid_flag_raised();
    unsigned caught = fp_exceptions_caught();
    disarm_fp_traps();
    std::string invalid = !flag && !caught ? "none" : std::to_string(caught) + " traps" + (flag ? ", flag set" : "");
    std::string sub_text = !c.sub_dial_open                   ? double_text(sub.reading_bits)
                           : whole_in_range(sub.reading_bits) ? "whole in 0..99"
                                                              : double_text(sub.reading_bits);
    std::printf("trap %s: main %s, sub %s, invalid %s%s%s\n", double_text(c.raw).c_str(),
                double_text(main.reading_bits).c_str(), sub_text.c_str(), invalid.c_str(), main.problems.c_str(),
                sub.problems.c_str());
  }
}
