// What the commands that run needles share about host variables: --set,
// --range and --label, each naming a variable that some needle reads; the
// ranges a sweep runs over (given, or found from the module); and --gauge.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/model/module_model.h"
#include "host/model/variable_ranges.h"
#include "host/panel/session.h"

namespace cli {

struct VariableArgs {
  std::vector<std::string> sets, ranges, labels;
  void add_set(CLI::App& app);
  void add_range(CLI::App& app);
  void add_label(CLI::App& app);
  // Each checked against the variables the needles read (UsageError).
  std::map<std::uint32_t, std::uint64_t> set_values(const std::vector<panel::SessionNeedle>& needles) const;
  std::map<std::uint32_t, model::VariableRange> given_ranges(const std::vector<panel::SessionNeedle>& needles) const;
  std::map<std::uint32_t, std::string> label_texts(const std::vector<panel::SessionNeedle>& needles) const;
};

// The help's account of how a range is found when none is given.
std::string range_search_help();

// Each of `variables` with its range: the given one, else the one found by
// searching the module (its notes on stderr, prefixed "gaugehost COMMAND:").
// Throws UsageError naming the variables for which neither exists.
std::vector<model::VariableRange> sweep_ranges(const std::string& command, panel::Session& session,
                                               const model::Module& module, const std::vector<std::uint32_t>& variables,
                                               const std::map<std::uint32_t, model::VariableRange>& given);

// --gauge NAME: the gauges chosen, as indices into the module's gauges.
// Not given, the first; "all" every one when `all_allowed`. An unknown name
// is a UsageError listing the module's gauges.
struct GaugeArg {
  std::string name;
  CLI::Option* option = nullptr;
  void add_to(CLI::App& app, const std::string& help);
  std::vector<std::size_t> chosen(const model::Module& module, bool all_allowed) const;
  // After drawing the default: on stderr, the gauges it left out, if any.
  void note_others(const std::string& command, const model::Module& module) const;
};

// OUT.png for gauge `name`: OUT-NAME.png, the name kept to letters, digits,
// '.', '-' and '_' (anything else becomes '_').
std::string output_for_gauge(const std::string& output, const std::string& name);

}  // namespace cli
