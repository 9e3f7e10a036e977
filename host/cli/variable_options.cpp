/*
 * Parses the VAR=... options shared by the commands that run needles, checking each variable
 * against those the session's needles read, and resolves sweep ranges, the --gauge choice and
 * per-gauge output names. set_values, given_ranges and label_texts each rebuild the known
 * variables from the needles, split each entry, and key their result by variable, so a later entry
 * for the same variable replaces an earlier one. sweep_ranges takes the given ranges and fills in
 * the rest from model::find_ranges.
 */
#include "host/cli/variable_options.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "host/cli/options.h"
#include "host/emu/format.h"
#include "host/model/escape.h"

namespace cli {
namespace {

// A std::set, so each variable appears once and in ascending order, however many needles read it.
std::set<std::uint32_t> read_variables(const std::vector<panel::SessionNeedle>& needles) {
  std::set<std::uint32_t> out;
  for (const panel::SessionNeedle& n : needles) out.insert(n.variable);
  return out;
}

// Comma-separated in ascending order, for error messages: {3, 135} gives "3, 135", and an empty
// set gives "none".
std::string listed(const std::set<std::uint32_t>& variables) {
  std::string text;
  for (std::uint32_t v : variables) text += (text.empty() ? "" : ", ") + std::to_string(v);
  return text.empty() ? "none" : text;
}

// "VAR=REST": the variable, checked against those the needles read, and REST.
std::pair<std::uint32_t, std::string> split(const std::string& text, const std::string& option,
                                            const std::set<std::uint32_t>& known) {
  // The split is at the first '=', so REST may contain '='; "135=a=b" for --label names variable
  // 135 "a=b".
  const auto eq = text.find('=');
  if (eq == std::string::npos) throw UsageError(option + " wants VAR=..., not " + model::quoted(text));
  const std::uint32_t variable = parse_u32(std::string_view(text).substr(0, eq), option + "'s variable");
  if (!known.contains(variable))
    throw UsageError(option + " " + model::quoted(text) + ": no needle reads variable " + std::to_string(variable) +
                     " (the needles read " + listed(known) + ")");
  // REST may be empty, as in "135="; each caller parses or keeps it as it needs.
  return {variable, text.substr(eq + 1)};
}

double finite(const std::string& text, const std::string& what) {
  double value = 0;
  // from_chars must consume the whole text, so "1.5x", a leading space or a leading '+' are
  // refused, while "1e3" gives 1000. It accepts "nan" and "inf", which isfinite then refuses.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw UsageError(what + " wants a finite number, not " + model::quoted(text));
  return value;
}

}  // namespace

void VariableArgs::add_set(CLI::App& app) {
  // With extra args disallowed each --set takes one VAR=VALUE, so several variables need the
  // option repeated.
  app.add_option("--set", sets,
                 "host variable VAR holds VALUE (a value as --raw takes it); repeat it for several variables")
      ->option_text("VAR=VALUE")
      ->allow_extra_args(false);
}

void VariableArgs::add_range(CLI::App& app) {
  app.add_option("--range", ranges,
                 "sweep host variable VAR from LO to HI (finite, LO < HI); repeat it for several variables")
      ->option_text("VAR=LO:HI")
      ->allow_extra_args(false);
}

void VariableArgs::add_label(CLI::App& app) {
  app.add_option("--label", labels, "name host variable VAR as TEXT (e.g. --label 135=\"Engine speed\")")
      ->option_text("VAR=TEXT")
      ->allow_extra_args(false);
}

std::map<std::uint32_t, std::uint64_t> VariableArgs::set_values(
    const std::vector<panel::SessionNeedle>& needles) const {
  const std::set<std::uint32_t> known = read_variables(needles);
  std::map<std::uint32_t, std::uint64_t> out;
  for (const std::string& text : sets) {
    const auto [variable, value] = split(text, "--set", known);
    // Map assignment: with "--set 5=1 --set 5=2" variable 5 holds 2.
    out[variable] = parse_raw_bits(value, "--set " + std::to_string(variable));
  }
  return out;
}

std::map<std::uint32_t, model::VariableRange> VariableArgs::given_ranges(
    const std::vector<panel::SessionNeedle>& needles) const {
  const std::set<std::uint32_t> known = read_variables(needles);
  std::map<std::uint32_t, model::VariableRange> out;
  for (const std::string& text : ranges) {
    const auto [variable, span] = split(text, "--range", known);
    // The split is at the first ':', so "1:2:3" leaves "2:3" for HI, which finite refuses.
    const auto colon = span.find(':');
    if (colon == std::string::npos) throw UsageError("--range wants VAR=LO:HI, not " + model::quoted(text));
    const std::string what = "--range " + std::to_string(variable);
    const double low = finite(span.substr(0, colon), what), high = finite(span.substr(colon + 1), what);
    // model::range_refusal returns an empty text for an acceptable pair, otherwise the reason that
    // is put into the error.
    if (const std::string why = model::range_refusal(low, high); !why.empty())
      throw UsageError(what + "=" + model::quoted(span) + " cannot be stepped through: " + why);
    out[variable] = {variable, low, high};
  }
  return out;
}

std::map<std::uint32_t, std::string> VariableArgs::label_texts(const std::vector<panel::SessionNeedle>& needles) const {
  const std::set<std::uint32_t> known = read_variables(needles);
  std::map<std::uint32_t, std::string> out;
  for (const std::string& text : labels) {
    const auto [variable, label] = split(text, "--label", known);
    out[variable] = label;
  }
  return out;
}

// The counts and powers come from the model's constants, so the help follows any change to them.
std::string range_search_help() {
  return "Without --range, each variable's range is found from the module: the union of the raw spans over which "
         "its needles travel from one end of their scale to the other. The search runs a frame with the variable "
         "at 0 and at plus and minus each power of two from 2^" +
         std::to_string(model::range_search_low_power) + " to 2^" + std::to_string(model::range_search_high_power) +
         " (every other variable at 0), leaves out a needle whose readings there turn back (a vernier, noted on "
         "stderr), and narrows each end by bisection, at most " +
         std::to_string(model::range_search_halvings) + " frames an end and " +
         std::to_string(model::range_search_frames) + " frames in all.";
}

std::vector<model::VariableRange> sweep_ranges(const std::string& command, panel::Session& session,
                                               const model::Module& module, const std::vector<std::uint32_t>& variables,
                                               const std::map<std::uint32_t, model::VariableRange>& given) {
  std::vector<std::uint32_t> wanted;
  // Variables with a --range are not searched, which saves their frames.
  for (std::uint32_t v : variables)
    if (!given.contains(v)) wanted.push_back(v);
  model::RangeSearch found;
  // With every variable given, no search runs and found stays empty: no notes, nothing missing.
  if (!wanted.empty()) found = model::find_ranges(session, module, wanted);
  // Notes are printed before any missing-range error, so the needles left out as verniers are
  // explained first.
  for (const std::string& note : found.notes) std::fprintf(stderr, "gaugehost %s: %s\n", command.c_str(), note.c_str());
  if (!found.missing.empty()) {
    std::string names;
    for (std::uint32_t v : found.missing) names += (names.empty() ? "" : ", ") + std::to_string(v);
    // One error names every missing variable at once, as "no range found for variable 3, 7".
    throw UsageError("no range found for variable " + names + ": no needle that reads it crosses its whole scale; " +
                     "give one with --range VAR=LO:HI");
  }
  std::vector<model::VariableRange> out;
  // The result follows the order of `variables`; each takes its given range first, otherwise the
  // entries in found.ranges for it.
  for (std::uint32_t v : variables) {
    if (const auto g = given.find(v); g != given.end()) {
      out.push_back(g->second);
      continue;
    }
    for (const model::VariableRange& r : found.ranges)
      if (r.variable == v) out.push_back(r);
  }
  return out;
}

void GaugeArg::add_to(CLI::App& app, const std::string& help) {
  // The option is kept so chosen and note_others can tell whether --gauge was given; add_to must
  // therefore run first.
  option = app.add_option("--gauge", name, help)->option_text("NAME");
}

std::vector<std::size_t> GaugeArg::chosen(const model::Module& module, bool all_allowed) const {
  const std::vector<model::Gauge>& gauges = module.gauges;
  std::string names;
  for (const model::Gauge& g : gauges) names += (names.empty() ? "" : ", ") + model::quoted(g.name);
  // Without --gauge, index 0 is chosen.
  if (!option->count()) return {0};
  // When "all" is not allowed it falls through to the name search, so it then picks only a gauge
  // actually named "all", or fails.
  if (name == "all" && all_allowed) {
    std::vector<std::size_t> all(gauges.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  for (std::size_t i = 0; i < gauges.size(); ++i)
    if (gauges[i].name == name) return {i};
  throw UsageError("the module has no gauge " + model::quoted(name) +
                   "; its gauges: " + (names.empty() ? "none" : names));
}

void GaugeArg::note_others(const std::string& command, const model::Module& module) const {
  // Silent when --gauge was given or the module has fewer than two gauges, since then nothing was
  // left undrawn by default.
  if (option->count() || module.gauges.size() < 2) return;
  std::string names;
  // Names are escaped and quoted, as "\"a\", \"b\"".
  for (const model::Gauge& g : module.gauges) names += (names.empty() ? "\"" : ", \"") + model::escape(g.name) + "\"";
  std::fprintf(stderr, "gaugehost %s: drew the first gauge of %s (choose with --gauge NAME, or --gauge all)\n",
               command.c_str(), names.c_str());
}

std::string output_for_gauge(const std::string& output, const std::string& name) {
  // "-" is standard output, which cannot hold one file per gauge.
  if (output == "-") throw UsageError("--gauge all writes one file per gauge: name a file with --output, not -");
  std::string safe;
  // Each byte that is not a letter, digit, '.', '-' or '_' becomes '_'; the unsigned char keeps
  // std::isalnum defined for bytes above 127.
  for (unsigned char c : name) safe += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? char(c) : '_';
  // One ".png" is dropped before the gauge name is added, so both "out.png" and "out" with gauge
  // "Fuel Qty" give "out-Fuel_Qty.png".
  const std::string stem = output.ends_with(".png") ? output.substr(0, output.size() - 4) : output;
  return stem + "-" + safe + ".png";
}

}  // namespace cli
