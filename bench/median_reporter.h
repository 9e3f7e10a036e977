// The console table, then whatever lines a benchmark program builds from
// each measure's median over its repetitions (--benchmark_repetitions=N; one
// run when not repeated), never from the last repetition alone.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Processor time, which a loaded machine stretches least; or the time a
  // measure gave itself (UseManualTime), for one whose work runs in a child.
  enum class Time { cpu, manual };
  using Lines = std::function<void(const MedianReporter&)>;

  MedianReporter(Time time, Lines lines)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), time_(time), lines_(std::move(lines)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
        seconds_[r.run_name.function_name].push_back(
            (time_ == Time::cpu ? r.cpu_accumulated_time : r.real_accumulated_time) / double(r.iterations));
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    lines_(*this);
  }

  // Seconds per iteration of the measure named `name` (its function name, as
  // registered), the median of its repetitions; nullopt when it did not run.
  std::optional<double> median(const std::string& name) const {
    const auto it = seconds_.find(name);
    if (it == seconds_.end()) return std::nullopt;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : seconds_) out.push_back(name);
    return out;
  }

 private:
  Time time_;
  Lines lines_;
  std::map<std::string, std::vector<double>> seconds_;
};
