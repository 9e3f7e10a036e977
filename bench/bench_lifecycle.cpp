// Time to load, install and kill the gauge in the emulated host, and the
// instructions each module routine executes, counted by the emulator.
// Run: build/bench/bench_lifecycle
#include <benchmark/benchmark.h>

#include "abi/layout.h"
#include "host/panel/host.h"
#include "host/panel/record_walker.h"

namespace {

namespace gh = layout::gauge_header;

// Load (DLL entry, process attach), then unload (process detach).
void BM_LoadUnload(benchmark::State& state) {
  for (auto _ : state) {
    panel::Host host(GAUGE_FILE);
    benchmark::DoNotOptimize(host.base());
  }
}
BENCHMARK(BM_LoadUnload)->Unit(benchmark::kMicrosecond);

// The whole life of a gauge instance: load, install, kill, unload.
void BM_LoadInstallKill(benchmark::State& state) {
  for (auto _ : state) {
    panel::Host host(GAUGE_FILE);
    const std::uint32_t header = panel::walk_records(host).gauges.at(0).header;
    host.call_lifecycle(header, gh::install, 0);
    host.call_lifecycle(header, gh::kill);
  }
}
BENCHMARK(BM_LoadInstallKill)->Unit(benchmark::kMicrosecond);

// One lifecycle routine on an already loaded gauge; the counter
// "instructions" is what the emulator executed for one call, service
// traps included.
void BM_Routine(benchmark::State& state) {
  const panel::LifecycleRoutine& r = panel::lifecycle_routines[state.range(0)];
  const std::uint32_t routine = r.offset;
  state.SetLabel(std::string(r.name));
  panel::Host host(GAUGE_FILE);
  const std::uint32_t header = panel::walk_records(host).gauges.at(0).header;
  const std::optional<std::uint32_t> value = r.takes_argument ? std::optional<std::uint32_t>(0) : std::nullopt;
  for (auto _ : state) {
    host.call_lifecycle(header, routine, value);
    host.clear_calls();
  }
  state.counters["instructions"] = static_cast<double>(host.last_instruction_count());
}
BENCHMARK(BM_Routine)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// Each needle's value routine for a mid-scale raw value (15990).
void BM_ValueRoutine(benchmark::State& state) {
  panel::Host host(GAUGE_FILE);
  const panel::Element needle = [&] {
    std::vector<panel::Element> needles;
    for (const panel::Element& e : panel::walk_records(host).gauges.at(0).elements)
      if (e.kind == layout::element::kind_needle) needles.push_back(e);
    return needles.at(state.range(0));
  }();
  state.SetLabel("needle " + std::to_string(needle.resource));
  for (auto _ : state) benchmark::DoNotOptimize(host.call_value_routine(needle.address, 15990.0));
  state.counters["instructions"] = static_cast<double>(host.last_instruction_count());
}
BENCHMARK(BM_ValueRoutine)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
