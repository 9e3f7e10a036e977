// Instructions the emulator executes per call of each needle value routine,
// beside the least count a hand-written routine could reach on that path.
//
// The least counts, for an in-range raw value (the path the host takes
// nearly always):
//   MainNeedleReading, 13: load the record address; compare the raw value's
//   high word with +inf's and branch (integer: no floating-point flag); load,
//   divide (as a multiply by 2^-14) and multiply by 100; compare with 106 and
//   branch; the stdcall result travels from SSE to ST(0) through memory:
//   reserve 8 bytes, store, fld, release; ret 4.
//   SubDialReading, 16: load the record address; compare the high word with
//   the int32 edge's and branch; load, two multiplies, cvttsd2si; remainder
//   by 100 as multiply-high, shift, multiply, subtract (4 + the magic
//   constant); push the remainder, fild it, pop; ret 4.
// The compiled code spends more: a frame that realigns the stack to 8 for its
// double slot (push/mov/and/sub/leave, 3 more than sub/add or push/pop) and a
// separate load of the high word (1) on both; on the sub-dial also pxor, and
// cvtsi2sd plus a double store before the fld (3 more than fild).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "host/emu/gauge_view.h"
#include "host/emu/host.h"

namespace {

struct Routine {
  const char* name;
  std::uint32_t resource;  // identifies the needle in the element tree
  int least;               // hand count for an in-range value, see above
};
constexpr Routine kMain{"MainNeedleReading", 8192, 13};
constexpr Routine kSubDial{"SubDialReading", 8195, 16};

emu::Host& host() {
  static emu::Host h(GAUGE_FILE);
  return h;
}

std::uint32_t needle(std::uint32_t resource) {
  for (const auto& e : emu::read_gauges(host()).at(0).elements)
    if (e.kind == 1 && e.resource == resource) return e.address;
  throw std::runtime_error("no needle with bitmap " + std::to_string(resource));
}

// What the emulator counts beyond the routine's own instructions (the host's
// return trap), measured on ModuleInit, which is a lone `ret`.
std::uint64_t trap_overhead() {
  static const std::uint64_t overhead = [] {
    host().call_module_init();
    return host().last_instruction_count() - 1;
  }();
  return overhead;
}

void value_routine(benchmark::State& state, Routine routine, double raw, bool typical) {
  const std::uint32_t at = needle(routine.resource);
  for (auto _ : state) benchmark::DoNotOptimize(host().call_value_routine(at, raw));
  state.counters["instructions"] = static_cast<double>(host().last_instruction_count() - trap_overhead());
  if (typical) state.counters["least_by_hand"] = routine.least;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

BENCHMARK_CAPTURE(value_routine, main_15990, kMain, 15990.0, true);
BENCHMARK_CAPTURE(value_routine, main_20000_limit, kMain, 20000.0, false);
BENCHMARK_CAPTURE(value_routine, main_negative, kMain, -100.0, false);
BENCHMARK_CAPTURE(value_routine, main_nan, kMain, kNaN, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_15990, kSubDial, 15990.0, true);
BENCHMARK_CAPTURE(value_routine, sub_dial_negative, kSubDial, -100.0, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_nan, kSubDial, kNaN, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_out_of_domain, kSubDial, 1e12, false);

int main(int argc, char** argv) {
  std::puts(
      "Least instruction counts for an in-range value, argued by hand:\n"
      "  MainNeedleReading 13: record address; high-word compare + branch (no FP flag);\n"
      "    load, 2 multiplies; compare 106 + branch; SSE->ST(0) via memory (sub, store, fld, add); ret 4\n"
      "  SubDialReading 16: record address; high-word compare + branch; load, 2 multiplies, cvttsd2si;\n"
      "    remainder by 100 (magic, mul, shr, imul, sub); push, fild, pop; ret 4\n"
      "  The compiled code adds a stack-realigning frame (+3) and a separate high-word load (+1);\n"
      "    on the sub-dial also pxor and cvtsi2sd + double store + fld instead of fild (+3).\n"
      "  Counts below leave out the host's return trap.");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
