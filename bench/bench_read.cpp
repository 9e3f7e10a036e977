// `gaugehost read --raw -` over many raw values against the emulator calls
// it makes for them, in one run on one core: what the command costs beyond
// the module's own routines, and its largest resident memory.
//
//   read/command/N   gaugehost read --raw - with N values on standard input
//   read/calls/N     the same values' calls alone, on one loaded host: each
//                    gauge's update and generate and each needle's value
//                    routine (the calls a reading frame makes)
//
// Both timed in processor time (the child's, for the command), which a
// loaded machine stretches least. N is 1000000 by default; --values=N picks
// another. See bench/README.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/median_reporter.h"
#include "bench/one_core.h"
#include "host/panel/host.h"
#include "host/panel/protocol.h"
#include "host/panel/record_walker.h"
#include "host/panel/session.h"

extern char** environ;

namespace {

long values = 1'000'000;

// The raw values of both sides: the whole range of this kind of source and
// beyond it, so that every branch of a value routine runs.
double raw_at(long i) { return double(i % 40'000) * 0.5 - 1000; }

// A file of the values, one a line, as a user's pipe would bring them.
std::string values_file() {
  char path[] = "/tmp/bench_read_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  FILE* f = fdopen(fd, "w");
  for (long i = 0; i < values; ++i) std::fprintf(f, "%.17g\n", raw_at(i));
  std::fclose(f);
  return path;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void read_command(benchmark::State& state) {
  const std::string input = values_file();
  for (auto _ : state) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {GAUGEHOST, "read", GAUGE_FILE, "--raw", "-", nullptr};
    pid_t child;
    if (posix_spawn(&child, GAUGEHOST, &files, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start gaugehost");
      break;
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("gaugehost read failed");
      break;
    }
    state.counters["max_rss_MB"] = double(usage.ru_maxrss) / 1024;
    state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  std::remove(input.c_str());
  state.counters["us_per_value"] = benchmark::Counter(
      double(values) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void read_calls(benchmark::State& state) {
  panel::Host host(GAUGE_FILE, {.command_instruction_budget = UINT64_MAX});
  const panel::Records records = panel::walk_records(host);
  panel::Session session(host, records);
  for (auto _ : state) {
    const double start = thread_seconds();
    for (long i = 0; i < values; ++i)
      benchmark::DoNotOptimize(
          session.frame(panel::VariableValues::every(std::bit_cast<std::uint64_t>(raw_at(i))), false));
    state.SetIterationTime(thread_seconds() - start);
  }
  state.counters["us_per_value"] = benchmark::Counter(
      double(values) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The command's time against its calls', from the medians.
void print_ratio(const MedianReporter& times) {
  const std::string n = "/" + std::to_string(values);
  const auto command = times.median("read/command" + n), calls = times.median("read/calls" + n);
  if (command && calls)
    std::printf("read of %ld values: %.2f s, its calls alone %.2f s: %.2fx as long (median CPU time)\n", values,
                *command, *calls, *command / *calls);
}

}  // namespace

int main(int argc, char** argv) {
  stay_on_one_core();

  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--values="))
      values = std::atol(argv[i] + 9);
    else
      rest.push_back(argv[i]);
  }
  if (values <= 0) {
    std::fprintf(stderr, "bench_read: --values wants a positive count\n");
    return 2;
  }
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  const std::string n = "/" + std::to_string(values);
  benchmark::RegisterBenchmark(("read/command" + n).c_str(), read_command)
      ->Unit(benchmark::kSecond)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark(("read/calls" + n).c_str(), read_calls)
      ->Unit(benchmark::kSecond)
      ->Iterations(1)
      ->UseManualTime();
  MedianReporter reporter(MedianReporter::Time::manual, print_ratio);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
