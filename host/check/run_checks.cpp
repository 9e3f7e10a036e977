#include "host/check/check.h"

#include <set>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/panel/finding_ids.h"

namespace check {
namespace {

// Two bases besides the preferred one, clear of it and of the host's own
// memory: one low, one high. A module without relocations loads nowhere
// else (the file checks say so), so its behaviour elsewhere means nothing.
std::vector<std::uint32_t> bases_for(const pe::Image& image) {
  const std::uint32_t preferred = image.preferred_base();
  const std::uint32_t size = (image.image_size() + 0xFFFF) / 0x10000 * 0x10000;
  std::vector<std::uint32_t> bases{preferred};
  if (image.relocated_words().empty()) return bases;
  for (std::uint32_t candidate : {0x00400000u, 0x20000000u, 0x31000000u, 0x6E000000u}) {
    if (bases.size() == 3) break;
    const bool overlaps = candidate < preferred + size && preferred < candidate + size;
    if (!overlaps && std::uint64_t{candidate} + size <= emu::region::stack_bottom) bases.push_back(candidate);
  }
  return bases;
}

}  // namespace

int Report::count(Severity s) const {
  int n = 0;
  for (const Finding& f : findings) n += f.severity == s;
  return n;
}

static void run_all_checks(Report& report, const std::string& file) {
  const pe::Image image = [&] {
    try {
      return pe::Image::from_file(file);
    } catch (const pe::Error& e) {
      throw Unreadable(e.what());
    }
  }();
  std::vector<Finding>& out = report.findings;
  check_file(image, out);
  if (out.size() && out.front().id == panel::id::export_missing) return;  // no records to follow

  report.bases = bases_for(image);
  panel::Options options;
  options.attach = false;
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
  for (std::uint32_t callback : m.tls_callbacks)
    out.push_back({Severity::warning,
                   panel::id::tls_callbacks,
                   {"TLS callback", callback, "", ""},
                   "the module has a TLS callback, which runs before its entry routine on every thread"});
  out.insert(out.end(), m.problems.begin(), m.problems.end());
  m.problems.clear();
  check_relocated_fields(m, image, out);
  check_records(m, image, out);

  try {
    host->attach();
  } catch (const emu::Error& e) {
    out.push_back({Severity::error,
                   panel::id::file_entry,
                   {"DLL entry", m.entry, "", ""},
                   std::string("the entry routine fails on process attach: ") + e.what()});
    report.bases.clear();  // no behaviour can be checked
    return;
  }
  model::read_mouse_regions(m, *host);
  for (const Finding& f : m.problems)
    if (f.id.starts_with("records.")) out.push_back(f);  // the behaviour checks report the routines' faults
  for (const model::Gauge& g : m.gauges)
    if (g.mouse_regions && g.mouse_regions->regions.empty())
      out.push_back({Severity::error,
                     panel::id::mouse_regions,
                     {"install routine", g.header, "", ""},
                     "empty mouse region list"});
  host.reset();
  report.bases = check_behaviour(file, m, report.bases, out);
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

Report run_checks(const std::string& file) {
  Report report;
  report.file = file;
  try {
    run_all_checks(report, file);
  } catch (const pe::Error& e) {
    if (!budget_finding(e, report)) throw;
  } catch (const emu::Error& e) {
    if (!budget_finding(e, report)) throw;
  }
  return report;
}

}  // namespace check
