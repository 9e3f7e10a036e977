#include "host/check/check.h"

#include <algorithm>
#include <set>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/panel/finding_ids.h"

namespace check {
namespace {

// Three bases besides the preferred one, clear of it and of the host's own
// memory: two low, and one at or above 0x40000000, where code that takes an
// address for a signed number goes wrong. A module without relocations
// loads nowhere else (the file checks say so), so its behaviour elsewhere
// means nothing.
std::vector<std::uint32_t> bases_for(const pe::Image& image) {
  const std::uint32_t preferred = image.preferred_base();
  const std::uint32_t size = (image.image_size() + 0xFFFF) / 0x10000 * 0x10000;
  std::vector<std::uint32_t> bases{preferred};
  if (image.relocated_words().empty()) return bases;
  const auto fits = [&](std::uint32_t candidate) {
    const bool overlaps = candidate < preferred + size && preferred < candidate + size;
    return !overlaps && std::uint64_t{candidate} + size <= emu::region::lowest;
  };
  std::size_t low = 0;
  for (std::uint32_t candidate : {0x00400000u, 0x20000000u, 0x31000000u})
    if (low < 2 && fits(candidate)) bases.push_back(candidate), ++low;
  for (std::uint32_t candidate : {0x60000000u, 0x50000000u, 0x6E000000u})
    if (fits(candidate)) {
      bases.push_back(candidate);
      break;
    }
  return bases;
}

// Each variable's range: the given one, else the one found by running the
// module (none when the search finds none, which a note says, or the module
// fails on the way: the behaviour checks report its faults).
std::map<std::uint32_t, model::VariableRange> ranges_for(panel::Host& host, const model::Module& m,
                                                         const Options& options, std::vector<Finding>& out) {
  panel::Session session(host, m);
  std::map<std::uint32_t, model::VariableRange> ranges;
  if (options.given_ranges) ranges = options.given_ranges(session.needles());
  std::vector<std::uint32_t> wanted;
  for (const panel::SessionNeedle& n : session.needles())
    if (!ranges.contains(n.variable) && std::find(wanted.begin(), wanted.end(), n.variable) == wanted.end())
      wanted.push_back(n.variable);
  if (wanted.empty()) return ranges;
  try {
    const model::RangeSearch found = model::find_ranges(session, m, wanted);
    for (const model::VariableRange& r : found.ranges) ranges[r.variable] = r;
    for (std::uint32_t v : found.missing)
      out.push_back({Severity::note,
                     panel::id::not_checked,
                     {},
                     "no range was found for variable " + std::to_string(v) +
                         " (no needle that reads it moves from one end of its scale to the other without turning "
                         "back): its needles got the random raw values only, not every whole value of a range",
                     std::nullopt,
                     "give its range: --range " + std::to_string(v) + "=LOW:HIGH"});
    session.end();
  } catch (const emu::Error&) {
  } catch (const std::runtime_error&) {
  }
  return ranges;
}

}  // namespace

int Report::count(Severity s) const {
  int n = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) n += findings[i].severity == s && !is_accepted(i);
  return n;
}

int Report::accepted_count() const {
  int n = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) n += is_accepted(i);
  return n;
}

bool Report::fails(Severity fail_on) const {
  for (std::size_t i = 0; i < findings.size(); ++i)
    if (findings[i].severity <= fail_on && !is_accepted(i)) return true;
  return false;
}

static void run_all_checks(Report& report, const std::string& file, const Options& check_options) {
  const pe::Image image = [&] {
    try {
      return pe::Image::from_file(file);
    } catch (const pe::Error& e) {
      throw Unreadable(e.what());
    }
  }();
  std::vector<Finding>& out = report.findings;
  check_file(image, out);
  for (Finding& f : out) f.place.base = image.preferred_base();
  if (out.size() && out.front().id == panel::id::export_missing) return;  // no records to follow

  report.bases = bases_for(image);
  panel::Options options = check_options.host;
  options.base = report.bases.front();
  std::optional<panel::Host> host;
  try {
    host.emplace(file, options);
  } catch (const emu::Error& e) {
    // The preferred base may collide with the host's own memory; the other bases still serve.
    report.bases.erase(report.bases.begin());
    options.base = report.bases.front();
    host.emplace(file, options);
    out.push_back(
        {Severity::warning, panel::id::file_base, {}, std::string("the preferred base does not load: ") + e.what()});
  }
  model::Module m = model::read_module(*host, file);
  for (const model::Gauge& g : m.gauges) report.gauges.push_back(g.name);
  for (std::uint32_t callback : m.tls_callbacks)
    out.push_back({Severity::warning,
                   panel::id::tls_callbacks,
                   {"TLS callback", callback, "", ""},
                   "the module has a TLS callback, which runs before its entry routine on every thread"});
  out.insert(out.end(), m.problems.begin(), m.problems.end());
  m.problems.clear();
  check_relocated_fields(m, image, out);
  check_records(m, image, out);

  model::read_mouse_regions(m, *host);
  if (m.entry_failure) {
    out.push_back({Severity::error,
                   panel::id::file_entry,
                   {"DLL entry", m.entry, "", ""},
                   "the entry routine fails on process attach: " + *m.entry_failure});
    report.bases.clear();  // no behaviour can be checked
    name_places(m, out);
    return;
  }
  for (const Finding& f : m.problems)
    if (f.id.starts_with("records.")) out.push_back(f);  // the behaviour checks report the routines' faults
  for (const model::Gauge& g : m.gauges)
    if (g.mouse_regions && g.mouse_regions->regions.empty())
      out.push_back({Severity::error,
                     panel::id::mouse_regions,
                     {"install routine", g.header, "", ""},
                     "empty mouse region list"});
  BehaviourOptions behaviour{check_options.seed, check_options.host, ranges_for(*host, m, check_options, out)};
  host.reset();
  BehaviourResult result = check_behaviour(file, m, report.bases, behaviour, out);
  report.bases = std::move(result.bases);
  report.calls_per_needle = std::move(result.calls_per_needle);
  name_places(m, out);
  // Gauges may share records; a fault is reported once.
  std::set<std::string> seen;
  std::erase_if(out,
                [&](const Finding& f) { return !seen.insert(f.id + "\n" + f.place.text() + "\n" + f.message).second; });
}

// A budget that a module breaks (resource bytes, instructions, elements) is
// a finding about the module like any other, not a failure to read it.
template <class E>
static bool budget_finding(const E& e, Report& report) {
  if (!e.code.starts_with("budget.")) return false;
  report.findings.push_back({Severity::error, e.code, {}, e.what()});
  return true;
}

Report run_checks(const std::string& file, const Options& options) {
  Report report;
  report.file = file;
  report.seed = options.seed;
  try {
    run_all_checks(report, file, options);
  } catch (const pe::Error& e) {
    if (!budget_finding(e, report)) throw;
  } catch (const emu::Error& e) {
    if (!budget_finding(e, report)) throw;
  }
  return report;
}

}  // namespace check
