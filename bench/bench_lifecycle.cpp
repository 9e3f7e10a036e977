// Time to load the gauge and hold a whole conversation with it in the
// emulated host, in the host's order (panel::Session), and the instructions
// each module routine executes, counted by the emulator.
// Run: build/bench/bench_lifecycle
#include <benchmark/benchmark.h>

#include <bit>
#include <vector>

#include "host/panel/host.h"
#include "host/panel/record_walker.h"
#include "host/panel/session.h"

namespace {

const panel::Records& records() {
  static const panel::Records r = [] {
    panel::Host host(GAUGE_FILE);
    return panel::walk_records(host);
  }();
  return r;
}

const panel::VariableValues at_15990 = panel::VariableValues::every(std::bit_cast<std::uint64_t>(15990.0));

// Map and relocate the module into a fresh emulator: no module code runs.
void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    panel::Host host(GAUGE_FILE);
    benchmark::DoNotOptimize(host.base());
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);

// Load, open (DLL entry, ModuleInit, query, install, initialize) and end
// (kill, ModuleDeinit, DLL entry); the counters are each routine's
// instructions, service traps included.
void BM_Lifecycle(benchmark::State& state) {
  for (auto _ : state) {
    panel::Host host(GAUGE_FILE);
    panel::Session session(host, records());
    session.end();
  }
  panel::Host host(GAUGE_FILE);
  panel::Session session(host, records(), {.record = true});
  session.frame(at_15990, true);
  session.end();
  for (const panel::Step& s : session.steps())
    if (s.gauge && !s.needle) state.counters[s.routine] = static_cast<double>(s.instructions);
}
BENCHMARK(BM_Lifecycle)->Unit(benchmark::kMicrosecond);

// One frame on an open session: update, generate, both value routines and,
// with argument 1, draw.
void BM_Frame(benchmark::State& state) {
  panel::Host host(GAUGE_FILE, {.command_instruction_budget = UINT64_MAX});
  panel::Session session(host, records());
  for (auto _ : state) benchmark::DoNotOptimize(session.frame(at_15990, state.range(0) != 0));
}
BENCHMARK(BM_Frame)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// Each needle's value routine for a mid-scale raw value (15990), in runs of
// 1000 calls (Session::probe); the counter "instructions" is one call's,
// from a recorded frame, and "us_per_call" the time of one call.
void BM_ValueRoutine(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  panel::Host host(GAUGE_FILE, {.command_instruction_budget = UINT64_MAX});
  panel::Session session(host, records(), {.record = true});
  session.frame(at_15990, false);
  for (const panel::Step& s : session.steps())
    if (s.needle == n) state.counters["instructions"] = static_cast<double>(s.instructions);
  state.SetLabel("needle " + std::to_string(session.needles().at(n).resource));
  const std::vector<std::uint64_t> raws(1000, at_15990.rest);
  for (auto _ : state) benchmark::DoNotOptimize(session.probe(n, raws, 1'000'000));
  state.counters["us_per_call"] = benchmark::Counter(
      double(raws.size()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValueRoutine)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
