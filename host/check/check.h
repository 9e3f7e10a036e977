// gaugehost check: every static and dynamic check of a gauge module, each
// fault a finding with a severity, a stable id and a place.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/model/module_model.h"
#include "host/model/variable_ranges.h"
#include "host/panel/host.h"

namespace check {

using model::Finding;
using model::Place;
using model::Severity;

// Thrown when the file cannot be read as a PE image at all.
struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The seed of the random probes and of the second pass's call state, unless --seed gives one.
inline constexpr std::uint64_t default_seed = 1;
// Random raw values each needle's routine is run over at each pass, beside the range's whole values.
inline constexpr std::size_t random_probes = 2048;

struct Options {
  std::uint64_t seed = default_seed;
  // The budgets every load of the module runs within (base and attach
  // aside); a command budget in them is shared by all the loads.
  panel::Options host;
  // The ranges given for variables (as --range gives them), checked against
  // the needles read from the module (it may throw); unset, every range is
  // found from the module.
  std::function<std::map<std::uint32_t, model::VariableRange>(const std::vector<panel::SessionNeedle>&)> given_ranges;
};

struct Report {
  std::string file;
  std::vector<std::string> gauges;   // the gauges' names, in the records' order
  std::vector<std::uint32_t> bases;  // where the behaviour was checked
  std::uint64_t seed = default_seed;
  std::vector<std::uint64_t> calls_per_needle;  // value routine calls, all bases together, in the needles' order
  std::vector<Finding> findings;
  // Parallel to findings once check::accept has run: why each was accepted
  // ("--ignore ID", "baseline FILE"), or empty.
  std::vector<std::string> accepted;
  bool is_accepted(std::size_t i) const { return i < accepted.size() && !accepted[i].empty(); }
  int count(Severity s) const;  // the findings of that severity not accepted
  int accepted_count() const;
  // Whether a finding not accepted is at least as severe as `fail_on`.
  bool fails(Severity fail_on) const;
};

Report run_checks(const std::string& file, const Options& options = {});

// The families, each adding to `out`.
void check_file(const pe::Image& image, std::vector<Finding>& out);
void check_relocated_fields(const model::Module& m, const pe::Image& image, std::vector<Finding>& out);
void check_records(const model::Module& m, const pe::Image& image, std::vector<Finding>& out);
// A bitmap of the module as the host's transparent colour leaves it; called
// for each bitmap the records name, once.
void check_picture(const dib::IndexedImage& picture, std::uint32_t resource, const Place& place,
                   std::vector<Finding>& out);
// Fills in, for findings[from...] that lack them, the gauge and needle whose
// record the address names, and the base the address was read at (the
// model's).
void name_places(const model::Module& m, std::vector<Finding>& findings, std::size_t from = 0);
// Runs the lifecycle and the value routines at each base, twice: readings
// are compared across host floating-point states, across bases, between
// the two call states and with earlier readings of the same raw value, and
// a change graded by how far it would turn its needle.
struct BehaviourOptions {
  std::uint64_t seed = default_seed;
  panel::Options host;                                   // Options::host
  std::map<std::uint32_t, model::VariableRange> ranges;  // by variable; a variable without one gets random probes alone
  std::size_t bases = 1;                                 // set by check_behaviour
};
struct BehaviourResult {
  std::vector<std::uint32_t> bases;  // where the module loaded, and its behaviour was checked
  std::vector<std::uint64_t> calls_per_needle;
};
BehaviourResult check_behaviour(const std::string& file, const model::Module& m,
                                const std::vector<std::uint32_t>& bases, const BehaviourOptions& options,
                                std::vector<Finding>& out);

}  // namespace check
