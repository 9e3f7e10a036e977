// The needle value routines: time per call on this CPU, and instructions
// executed per call in the emulator, of the module's compiled routines beside
// the hand-written ones (bench/hand/value_routines.S, linked into a copy of
// the module), in the same run; readings under the host floating-point states
// that games and audio code set, and the module file's size against its
// resources.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "host/panel/host.h"
#include "host/panel/protocol.h"
#include "host/panel/record_walker.h"
#include "host/panel/session.h"
#include "tests/gauge/native/runner.h"

namespace {

constexpr std::uint32_t main_bitmap = 8192, sub_dial_bitmap = 8195;
constexpr double common_raw = 15990;  // the host's variable on a running engine

// The module opened in the host's order (a recorded panel::Session), its
// value routines then called one by one: their own cost is what is measured.
struct Loaded {
  panel::Host host;
  panel::Session session;
  std::uint32_t main = 0, sub_dial = 0;
  // What the emulator counts beyond the routine's own instructions (the
  // host's return trap), measured on ModuleInit, which is a lone `ret`.
  std::uint64_t trap_overhead = 0;
  // No budget for all calls together: a measure makes as many calls as the
  // library's timing asks for; the budget per call still holds.
  explicit Loaded(const std::string& path)
      : host(path, {.command_instruction_budget = UINT64_MAX}),
        session(host, panel::walk_records(host), {.record = true}) {
    session.open();
    for (const panel::Step& s : session.steps())
      if (s.routine == panel::module_init) trap_overhead = s.instructions - 1;
    for (const panel::SessionNeedle& n : session.needles()) {
      if (n.resource == main_bitmap) main = n.address;
      if (n.resource == sub_dial_bitmap) sub_dial = n.address;
    }
    if (!main || !sub_dial) throw std::runtime_error(path + ": needles not found");
  }
  std::uint32_t needle(std::uint32_t bitmap) const { return bitmap == main_bitmap ? main : sub_dial; }
  std::uint64_t instructions(std::uint32_t bitmap, double raw) {
    const std::uint64_t overhead = trap_overhead;
    host.call_value_routine(needle(bitmap), raw);
    return host.last_instruction_count() - overhead;
  }
};

Loaded& compiled() {
  static Loaded m(GAUGE_FILE);
  return m;
}
Loaded& by_hand() {
  static Loaded m(HAND_GAUGE_FILE);
  return m;
}

// A count is only worth comparing between routines that read the same.
bool hand_routines_agree() {
  bool agree = true;
  for (std::uint32_t bitmap : {main_bitmap, sub_dial_bitmap}) {
    const double c = compiled().host.call_value_routine(compiled().needle(bitmap), common_raw);
    const double h = by_hand().host.call_value_routine(by_hand().needle(bitmap), common_raw);
    if (std::bit_cast<std::uint64_t>(c) != std::bit_cast<std::uint64_t>(h)) {
      std::fprintf(stderr, "bench_value_routines: needle %u reads %.17g compiled, %.17g by hand\n", bitmap, c, h);
      agree = false;
    }
  }
  return agree;
}

void print_instruction_counts() {
  std::puts("Instructions per call on the common path (raw 15990), host return trap left out:");
  std::puts("  routine            compiled  by hand  ratio");
  for (auto [name, bitmap] :
       {std::pair{"MainNeedleReading", main_bitmap}, std::pair{"SubDialReading", sub_dial_bitmap}}) {
    const auto c = compiled().instructions(bitmap, common_raw), h = by_hand().instructions(bitmap, common_raw);
    std::printf("  %-18s %8llu %8llu  %.2fx\n", name, static_cast<unsigned long long>(c),
                static_cast<unsigned long long>(h), static_cast<double>(c) / static_cast<double>(h));
  }
}

// Time-stamp-counter ticks per call on this CPU: each routine's own
// instructions, run as tests/gauge/native/ runs them (in 64-bit mode, its
// returns and stack steps rewritten, which costs every routine alike), in
// runs of many calls, compiled and hand-written runs taken in turn; the
// median run of each.
void print_native_ticks() {
  constexpr int runs = 31;
  constexpr std::uint32_t calls = 100'000;
  native::Runner runner;
  native::ModuleImage compiled_image(GAUGE_FILE, 0x10000000), hand_image(HAND_GAUGE_FILE, 0x20000000);
  const native::ValueRoutines c = native::find_value_routines(compiled_image);
  const native::ValueRoutines h = native::find_value_routines(hand_image);
  const native::Translation compiled_main(compiled_image, c.main), compiled_sub(compiled_image, c.sub_dial);
  const native::Translation hand_main(hand_image, h.main), hand_sub(hand_image, h.sub_dial);
  const std::uint64_t raw = std::bit_cast<std::uint64_t>(common_raw);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto per_call = [&](const void* code) { return static_cast<double>(runner.ticks(code, raw, calls)) / calls; };
  std::vector<double> baseline;
  for (int r = 0; r < runs; ++r) baseline.push_back(per_call(native::returns_zero()));
  std::printf("Native, on this CPU: time-stamp-counter ticks per call (raw 15990; median of %d runs of %u calls):\n",
              runs, calls);
  std::puts("  routine            compiled  by hand  ratio");
  for (auto [name, compiled_routine, hand_routine] : {std::tuple{"MainNeedleReading", &compiled_main, &hand_main},
                                                      std::tuple{"SubDialReading", &compiled_sub, &hand_sub}}) {
    std::vector<double> compiled_ticks, hand_ticks;
    for (int r = 0; r < runs; ++r) {
      compiled_ticks.push_back(per_call(compiled_routine->entry()));
      hand_ticks.push_back(per_call(hand_routine->entry()));
    }
    const double ct = median(compiled_ticks), ht = median(hand_ticks);
    std::printf("  %-18s %8.2f %8.2f  %.2fx\n", name, ct, ht, ct / ht);
  }
  std::printf("  (a call that returns at once: %.2f)\n\n", median(baseline));
}

// Readings under each host MXCSR state, as the module's own table of them.
void print_mxcsr_table() {
  struct State {
    std::uint32_t mxcsr;
    const char* name;
  };
  const State states[] = {{0x1F80, "default"},
                          {0x7F80, "round toward zero"},
                          {0x5F80, "round up"},
                          {0x3F80, "round down"},
                          {0x9FC0, "flush-to-zero, denormals-are-zero"}};
  Loaded& m = compiled();
  auto read = [&](std::uint32_t bitmap, double raw) { return m.host.call_value_routine(m.needle(bitmap), raw); };
  std::puts("\nReadings under the host's MXCSR (x87 control word 0x037F):");
  std::puts(
      "  MXCSR   state                              491.52: main, sub  163.84: main  "
      "20,000 random: mismatches  subnormal raw 1e-310: main");
  for (const State& s : states) {
    m.host.set_fpu(0x037F, 0x1F80);
    std::mt19937_64 random(20000);
    std::uniform_real_distribution<double> range(-2000.0, 20000.0);
    std::vector<std::pair<double, double>> expected;
    std::vector<double> raws;
    for (int i = 0; i < 20000; ++i) {
      raws.push_back(range(random));
      expected.emplace_back(read(main_bitmap, raws.back()), read(sub_dial_bitmap, raws.back()));
    }
    m.host.set_fpu(0x037F, s.mxcsr);
    int mismatches = 0;
    for (std::size_t i = 0; i < raws.size(); ++i)
      mismatches +=
          read(main_bitmap, raws[i]) != expected[i].first || read(sub_dial_bitmap, raws[i]) != expected[i].second;
    std::printf("  0x%04X  %-34s %.17g, %.17g  %.17g  %d  %.17g\n", s.mxcsr, s.name, read(main_bitmap, 491.52),
                read(sub_dial_bitmap, 491.52), read(main_bitmap, 163.84), mismatches, read(main_bitmap, 1e-310));
  }
  m.host.set_fpu(0x037F, 0x1F80);
}

void print_size_ratio() {
  const pe::Image& image = compiled().host.image();
  std::uint64_t resource_bytes = 0;
  for (const pe::ResourceKey& k : image.resources())
    resource_bytes += image.resource(k.type, k.id, k.language).value_or(std::vector<std::uint8_t>{}).size();
  const auto file = std::filesystem::file_size(GAUGE_FILE);
  std::printf("\nModule file: %llu bytes for %llu bytes of resources (%.3fx)\n\n",
              static_cast<unsigned long long>(file), static_cast<unsigned long long>(resource_bytes),
              static_cast<double>(file) / static_cast<double>(resource_bytes));
}

// Each measure on a host of its own, loaded afresh.
void value_routine(benchmark::State& state, std::uint32_t bitmap, double raw, bool hand) {
  Loaded m(hand ? HAND_GAUGE_FILE : GAUGE_FILE);
  const std::uint64_t instructions = m.instructions(bitmap, raw);
  for (auto _ : state) benchmark::DoNotOptimize(m.host.call_value_routine(m.needle(bitmap), raw));
  state.counters["instructions"] = static_cast<double>(instructions);
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

BENCHMARK_CAPTURE(value_routine, main_15990, main_bitmap, common_raw, false);
BENCHMARK_CAPTURE(value_routine, main_15990_by_hand, main_bitmap, common_raw, true);
BENCHMARK_CAPTURE(value_routine, main_20000_limit, main_bitmap, 20000.0, false);
BENCHMARK_CAPTURE(value_routine, main_negative, main_bitmap, -100.0, false);
BENCHMARK_CAPTURE(value_routine, main_nan, main_bitmap, nan_value, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_15990, sub_dial_bitmap, common_raw, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_15990_by_hand, sub_dial_bitmap, common_raw, true);
BENCHMARK_CAPTURE(value_routine, sub_dial_negative, sub_dial_bitmap, -100.0, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_nan, sub_dial_bitmap, nan_value, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_1e9, sub_dial_bitmap, 1e9, false);
BENCHMARK_CAPTURE(value_routine, sub_dial_out_of_domain, sub_dial_bitmap, 1e12, false);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!hand_routines_agree()) return 1;
  print_native_ticks();
  print_instruction_counts();
  print_mxcsr_table();
  print_size_ratio();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
