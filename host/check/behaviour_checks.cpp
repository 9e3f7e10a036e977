// The behaviour family: at each of several bases, two sessions in the host's
// order on a freshly loaded module, the second with the registers, flags and
// stack a routine should not read drawn from a seed. Each runs the value
// routines in drawing frames for a few special raw values under several
// floating-point states that a simulator's process may be in, then (without
// frames, in runs of calls) for every whole raw value of each variable's
// range and random ones, then the special values again: all under the
// host's guards.
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "abi/layout.h"
#include "host/check/check.h"
#include "host/check/reading_change.h"
#include "host/emu/format.h"
#include "host/model/trace.h"
#include "host/panel/finding_ids.h"
#include "host/panel/raw_text.h"
#include "host/panel/session.h"

namespace check {
namespace {

struct FpState {
  const char* name;
  std::uint16_t x87;
  std::uint32_t mxcsr;
};
// The first is the reference; the others are what 3D drivers and other
// plug-ins are known to leave behind.
constexpr FpState fp_states[] = {
    {"x87 default", 0x037F, 0x1F80},
    {"x87 24-bit precision", 0x007F, 0x1F80},
    {"x87 round toward zero", 0x0F7F, 0x1F80},
    {"MXCSR round toward zero", 0x037F, 0x7F80},
    {"MXCSR round up", 0x037F, 0x5F80},
    {"MXCSR round down", 0x037F, 0x3F80},
    {"MXCSR flush-to-zero and denormals-are-zero", 0x037F, 0x9FC0},
};

struct Raw {
  const char* name;
  std::uint64_t bits;
};
constexpr std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }
// Raw values of the needles' source: 16384 stands for 100 %.
constexpr Raw raws[] = {
    {"0", bits(0.0)},
    {"-0", bits(-0.0)},
    {"491.52", bits(491.52)},
    {"8192", bits(8192.0)},
    {"15990", bits(15990.0)},
    {"16384", bits(16384.0)},
    {"17367.04", bits(17367.04)},
    {"18022.4", bits(18022.4)},
    {"-100", bits(-100.0)},
    {"smallest subnormal", 1},
    {"negative subnormal", 0x8000'0000'0000'0001},
    {"1e300", bits(1e300)},
    {"-1e300", bits(-1e300)},
    {"inf", bits(std::numeric_limits<double>::infinity())},
    {"-inf", bits(-std::numeric_limits<double>::infinity())},
    {"quiet NaN", 0x7FF8'0000'0000'0000},
    {"signalling NaN", 0x7FF0'0000'0000'0001},
};

// The probes beyond the special values, under the reference state: whole
// values across the range (evenly spaced past this many) and random ones.
constexpr std::size_t max_whole_values = 1 << 17;
constexpr std::size_t random_values = random_probes;  // half across the range, half any 64 bits
// Probe calls a routine may take on average before the rest is left
// unchecked, up to a bound for all of them: many needles whose routines each
// run long took 14 s without it. 256 M instructions are about three seconds
// of emulation; the shipped gauge's probes take 4 M.
constexpr std::uint64_t instructions_per_probe = 1000;
constexpr std::uint64_t max_probe_instructions = 256'000'000;
constexpr std::uint64_t frames_budget = 20'000'000;
constexpr std::size_t again = std::size(fp_states);  // the special values read again at the end

// A NaN says so before its bits.
std::string raw_name(std::uint64_t bits) {
  const double raw = std::bit_cast<double>(bits);
  return std::string(raw == raw ? "" : "NaN ") + panel::raw_text(bits);
}

// A raw value as messages name it: named only when a finding is made, as
// most of the hundreds of thousands of readings make none.
struct RawValue {
  std::uint64_t bits;
  const char* special = nullptr;  // the special value's own name
  std::string text() const { return special ? special : raw_name(bits); }
};

bool same_reading(std::uint64_t a, std::uint64_t b) {
  return a == b || (std::isnan(std::bit_cast<double>(a)) && std::isnan(std::bit_cast<double>(b)));
}

// The raw values a needle's routine is run over, beyond the special ones.
std::vector<std::uint64_t> probes_for(const std::optional<model::VariableRange>& range, std::uint64_t seed) {
  std::vector<std::uint64_t> out;
  double low = -65536, high = 65536;
  if (range) {
    low = range->low, high = range->high;
    const double first = std::ceil(low), last = std::floor(high);
    if (first <= last) {
      const double whole = last - first + 1;
      const std::size_t n = whole > max_whole_values ? max_whole_values : static_cast<std::size_t>(whole);
      for (std::size_t i = 0; i < n; ++i) {
        const double v = n == whole ? first + static_cast<double>(i)
                                    : std::round(first + (last - first) * static_cast<double>(i) / (n - 1));
        out.push_back(bits(v));
      }
    }
  }
  // The same stream on every machine: mt19937_64's words are fixed by the standard.
  std::mt19937_64 random(seed ^ (range ? range->variable : 0));
  const double span = high - low;
  for (std::size_t i = 0; i < random_values / 2; ++i) {
    const double unit = static_cast<double>(random() >> 11) * 0x1p-53;
    out.push_back(bits(low - span / 4 + unit * span * 1.5));
  }
  for (std::size_t i = 0; i < random_values / 2; ++i) out.push_back(random());
  return out;
}

// What one session read: per needle, each special raw value under each
// state (and again at the end), and each probe.
struct Readings {
  std::vector<std::array<std::array<std::optional<std::uint64_t>, again + 1>, std::size(raws)>> specials;
  std::vector<std::vector<std::uint64_t>> probes;
  explicit Readings(std::size_t needles = 0) : specials(needles), probes(needles) {}
};

class Behaviour {
 public:
  Behaviour(const std::string& file, const model::Module& m, const BehaviourOptions& options, std::vector<Finding>& out)
      : file_(file), m_(m), options_(options), out_(out) {}

  // Two sessions at `base` on a freshly loaded module each, the second with
  // the call state drawn from the seed. False when the module does not load
  // at `base`.
  bool at(std::uint32_t base, bool first) {
    first_ = first;
    base_ = base;
    for (pass_ = 0; pass_ < 2; ++pass_) {
      panel::Options options = options_.host;
      options.base = base;
      std::optional<panel::Host> host;
      try {
        host.emplace(file_, options);
      } catch (const emu::Error& e) {
        // The file family reports modules that load nowhere else.
        if (!first && m_.relocation_count)
          add({Severity::error, code_or(e.code, panel::id::behaviour_load), {"load", std::nullopt, "", ""}, e.what()});
        return false;
      }
      if (pass_ == 1) host->sandbox().set_call_state({state_seed()});
      panel::SessionOptions session_options;
      std::optional<panel::Session> session;
      session_options.on_fault = [&](const panel::Step& step) {
        add(model::step_finding(step, session->needles(), panel::id::call));
      };
      session.emplace(*host, m_, std::move(session_options));
      session->open();
      Readings now(session->needles().size());
      readings(*host, *session, now);
      session->end();
      if (pass_ == 0 && first) at_first_base_ = now;
      if (pass_ == 0) first_pass_ = std::move(now);
    }
    return true;
  }

  const std::vector<std::uint64_t>& calls() const { return calls_; }

 private:
  static std::string code_or(const std::string& code, const char* fallback) {
    return code == panel::id::other ? fallback : code;
  }
  // The second pass's state: the seed, mixed so that it differs from the probes' stream.
  std::uint64_t state_seed() const { return options_.seed ^ 0x5EED'CA11'57A7'E000ull; }

  // One finding per id and routine, whatever the base: a fault seen at the
  // preferred base is not repeated for each other base. (Two needles may
  // share a bitmap: the routine's offset from the base tells them apart.)
  void add(Finding f) {
    const std::string offset = f.place.address ? emu::hex(*f.place.address - base_) : "";
    if (!reported_.insert(f.id + "\n" + f.place.routine + "\n" + offset).second) return;
    if (!first_) f.place.routine += " (loaded at " + emu::hex(base_) + ")";
    f.place.base = base_;
    out_.push_back(std::move(f));
  }

  // A reading that changed: one finding per id and routine as well, the
  // one whose needle moves furthest.
  void add_change(const char* id, Place place, const std::string& message, ReadingChange change) {
    if (!first_) place.routine += " (loaded at " + emu::hex(base_) + ")";
    place.base = base_;
    Finding f{change.severity, id, place, message + change.effect, change.degrees, std::move(change.fix)};
    const std::string offset = place.address ? emu::hex(*place.address - base_) : "";
    const auto [kept, fresh] = changes_.try_emplace(std::string(id) + "\n" + offset, out_.size());
    if (fresh) {
      out_.push_back(std::move(f));
      return;
    }
    Finding& before = out_[kept->second];
    const double inf = std::numeric_limits<double>::infinity();
    if (f.severity < before.severity ||
        (f.severity == before.severity && f.degrees.value_or(inf) > before.degrees.value_or(inf)))
      before = std::move(f);
  }

  struct Needle {
    Place place;
    const model::NeedleScale* scale;
    Place at(const RawValue& raw) const {
      Place p = place;
      p.raw = raw.text();
      return p;
    }
  };

  void readings(panel::Host& host, panel::Session& session, Readings& now) {
    const std::vector<panel::SessionNeedle>& needles = session.needles();
    if (needles.empty()) return;
    if (probes_.empty()) plan(needles, host.base());
    std::vector<Needle> places;
    for (std::size_t n = 0; n < needles.size(); ++n) {
      Place place{panel::value_routine_of(needles[n].resource),
                  host.read32(needles[n].address + layout::needle::value_routine), "", ""};
      place.gauge = m_.gauges.at(needles[n].gauge).name;
      place.needle = needles[n].place;
      places.push_back({std::move(place), scales_[n] ? &*scales_[n] : nullptr});
    }
    const auto frame = [&](std::size_t r, std::size_t f) {
      if (over_budget()) return false;
      const FpState& fp = fp_states[f == again ? 0 : f];
      host.set_fpu(fp.x87, fp.mxcsr);
      const std::uint64_t before = host.sandbox().total_instruction_count();
      // Drawing frames, as the simulator runs them: the draw routine is checked too.
      const std::vector<std::optional<double>> got = session.frame(panel::VariableValues::every(raws[r].bits), true);
      instructions_ += host.sandbox().total_instruction_count() - before;
      for (std::size_t n = 0; n < needles.size(); ++n)
        if (got[n]) {
          ++calls_[n];
          judge_special(places[n], n, r, f, std::bit_cast<std::uint64_t>(*got[n]), now);
          judge_encoding(places[n], {raws[r].bits, raws[r].name}, fp, session.reading_class(n), *got[n]);
        }
      return true;
    };
    for (std::size_t r = 0; r < std::size(raws); ++r)
      for (std::size_t f = 0; f < std::size(fp_states); ++f)
        if (!frame(r, f)) break;
    host.set_fpu(fp_states[0].x87, fp_states[0].mxcsr);
    for (std::size_t n = 0; n < needles.size(); ++n) {
      if (over_budget()) break;
      const std::vector<std::uint64_t>& probes = probes_[n];
      const std::uint64_t before = host.sandbox().total_instruction_count();
      const std::vector<emu::X87Value> got = session.probe(n, probes, budget_ - instructions_);
      instructions_ += host.sandbox().total_instruction_count() - before;
      calls_[n] += got.size();
      for (std::size_t i = 0; i < got.size(); ++i) {
        const double reading = emu::value_of(got[i]);
        judge_probe(places[n], n, i, std::bit_cast<std::uint64_t>(reading), now);
        judge_encoding(places[n], {probes[i]}, fp_states[0], emu::class_of(got[i]), reading);
      }
    }
    // The special values again, after every other call: a reading that has
    // changed since depends on the calls before it.
    for (std::size_t r = 0; r < std::size(raws); ++r)
      if (!frame(r, again)) break;
  }

  // The probes of each needle and the budget for all of them at every base, once.
  void plan(const std::vector<panel::SessionNeedle>& needles, std::uint32_t base) {
    std::uint64_t planned = 0;
    for (const panel::SessionNeedle& n : needles) {
      const auto range = options_.ranges.find(n.variable);
      probes_.push_back(
          probes_for(range == options_.ranges.end() ? std::nullopt : std::optional(range->second), options_.seed));
      planned += probes_.back().size();
      scales_.push_back(scale_at(n.address - base + m_.base));
    }
    calls_.assign(needles.size(), 0);
    budget_ = frames_budget + std::min(instructions_per_probe * planned * 2 * options_.bases, max_probe_instructions);
  }

  // Many needles whose routines each run long could keep a check going for
  // minutes; past its budget (which grows with the probes) the rest is
  // reported unchecked.
  bool over_budget() {
    if (instructions_ < budget_) return false;
    if (!budget_reported_) {
      budget_reported_ = true;
      out_.push_back(
          {Severity::warning,
           panel::id::not_checked,
           {},
           "the readings ran past " + std::to_string(budget_) + " instructions in all; the rest were not checked"});
    }
    return true;
  }

  // The scale of the model's needle at `address` (the model's base), when its table can place a reading.
  std::optional<model::NeedleScale> scale_at(std::uint32_t address) const {
    for (const model::Gauge& g : m_.gauges)
      for (const model::Element& e : g.elements)
        if (e.address == address && e.is_needle()) return scale_of(e);
    return std::nullopt;
  }

  // The 80-bit result as the x87 reads it when the simulator stores it to a
  // double: what the emulator's register holds may be no value at all.
  void judge_encoding(const Needle& needle, const RawValue& raw, const FpState& fp, emu::ExtendedClass kind,
                      double reading) {
    if (kind == emu::ExtendedClass::normal) return;
    const std::string when = "for the raw value " + raw.text() + " under " + fp.name;
    if (kind == emu::ExtendedClass::invalid)
      add(Finding{Severity::error, panel::id::reading_invalid, needle.at(raw),
                  when + " the routine leaves an 80-bit encoding the x87 does not support (an unnormal, "
                         "pseudo-infinity or pseudo-NaN): an invalid operand, which the simulator stores as NaN",
                  std::nullopt, "return a value the x87 loaded or computed, never bytes put together by hand"});
    else if (kind == emu::ExtendedClass::pseudo_denormal)
      add(Finding{Severity::warning, panel::id::reading_denormal, needle.at(raw),
                  when +
                      " the routine leaves an 80-bit pseudo-denormal, which the x87 reads as if its exponent "
                      "were 1, a denormal operand (stored as a double: " +
                      emu::shortest(reading) + ")",
                  std::nullopt, "return a value the x87 loaded or computed, never bytes put together by hand"});
  }

  void not_finite(const Needle& needle, const RawValue& raw, const FpState& fp, std::uint64_t got) {
    const double reading = std::bit_cast<double>(got);
    if (!std::isfinite(reading))
      add({Severity::error, panel::id::reading_not_finite, needle.at(raw),
           "for the raw value " + raw.text() + " under " + fp.name + " the reading is " + emu::shortest(reading)});
  }

  void base_change(const Needle& needle, const RawValue& raw, std::uint64_t got, std::uint64_t preferred) {
    if (got == preferred) return;
    const double reading = std::bit_cast<double>(got), then = std::bit_cast<double>(preferred);
    add_change(panel::id::base_dependent, needle.at(raw),
               "for the raw value " + raw.text() + " the reading is " + emu::shortest(reading) + " here and " +
                   emu::shortest(then) + " at the preferred base",
               grade_reading_change(needle.scale, reading, then, ReadingCause::base));
  }

  // The second pass against the first, for the same raw value and state.
  void state_change(const Needle& needle, const RawValue& raw, const FpState& fp, std::uint64_t got,
                    std::uint64_t fixed) {
    if (same_reading(got, fixed)) return;
    add({Severity::error, panel::id::uninitialized_state, needle.at(raw),
         "for the raw value " + raw.text() + " under " + fp.name + " the reading is " +
             emu::shortest(std::bit_cast<double>(got)) +
             " when the scratch registers, flags and stack below ESP hold values drawn from seed " +
             std::to_string(options_.seed) + ", but " + emu::shortest(std::bit_cast<double>(fixed)) +
             " with the host's fixed ones: the routine reads a register or stack slot it never set",
         std::nullopt, "set every register and local variable before the routine reads it"});
  }

  // The same raw value and state read again later in the same session.
  void history(const Needle& needle, const RawValue& raw, std::uint64_t got, std::uint64_t earlier) {
    if (same_reading(got, earlier)) return;
    add({Severity::warning, panel::id::history, needle.at(raw),
         "for the raw value " + raw.text() + " the reading is " + emu::shortest(std::bit_cast<double>(got)) + ", but " +
             emu::shortest(std::bit_cast<double>(earlier)) +
             " when it was read earlier in the same session: the reading depends on the calls before it, as a "
             "gauge that smooths its needle's movement does on purpose",
         std::nullopt, "compute the reading from the source variable alone, unless the needle is meant to lag"});
  }

  void judge_special(const Needle& needle, std::size_t n, std::size_t r, std::size_t f, std::uint64_t got,
                     Readings& now) {
    const FpState& fp = fp_states[f == again ? 0 : f];
    const RawValue raw{raws[r].bits, raws[r].name};
    not_finite(needle, raw, fp, got);
    const std::optional<std::uint64_t>& reference = now.specials[n][r][0];
    if (f == 0 && pass_ == 0 && !first_)
      if (const auto& then = at_first_base_.specials.at(n)[r][0]) base_change(needle, raw, got, *then);
    if (f == again && reference) history(needle, raw, got, *reference);
    if (f != 0 && f != again && reference && got != *reference) {
      const double reading = std::bit_cast<double>(got), expected = std::bit_cast<double>(*reference);
      if (!(std::isnan(reading) && std::isnan(expected)))
        add_change(panel::id::fp_state, needle.at(raw),
                   "for the raw value " + raw.text() + " the reading is " + emu::shortest(reading) + " under " +
                       fp.name + " but " + emu::shortest(expected) + " under " + fp_states[0].name,
                   grade_reading_change(needle.scale, reading, expected,
                                        fp.mxcsr != fp_states[0].mxcsr ? ReadingCause::mxcsr : ReadingCause::x87));
    }
    if (pass_ == 1)
      if (const auto& fixed = first_pass_.specials.at(n)[r][f]) state_change(needle, raw, fp, got, *fixed);
    now.specials[n][r][f] = got;
  }

  void judge_probe(const Needle& needle, std::size_t n, std::size_t i, std::uint64_t got, Readings& now) {
    const std::uint64_t raw_bits = probes_[n][i];
    const RawValue raw{raw_bits};
    not_finite(needle, raw, fp_states[0], got);
    if (pass_ == 0 && !first_ && i < at_first_base_.probes.at(n).size())
      base_change(needle, raw, got, at_first_base_.probes[n][i]);
    if (pass_ == 1 && i < first_pass_.probes.at(n).size())
      state_change(needle, raw, fp_states[0], got, first_pass_.probes[n][i]);
    for (std::size_t r = 0; r < std::size(raws); ++r)
      if (raws[r].bits == raw_bits && now.specials[n][r][0]) history(needle, raw, got, *now.specials[n][r][0]);
    now.probes[n].push_back(got);
  }

  const std::string& file_;
  const model::Module& m_;
  const BehaviourOptions& options_;
  std::vector<Finding>& out_;
  bool first_ = true;
  int pass_ = 0;
  std::uint32_t base_ = 0;
  std::set<std::string> reported_;
  std::map<std::string, std::size_t> changes_;  // id and routine: the finding's index in out_
  std::uint64_t instructions_ = 0, budget_ = frames_budget;
  bool budget_reported_ = false;
  std::vector<std::vector<std::uint64_t>> probes_;  // per needle, the same at every base
  std::vector<std::optional<model::NeedleScale>> scales_;
  std::vector<std::uint64_t> calls_;     // per needle, value routine calls made
  Readings at_first_base_, first_pass_;  // the first pass at the preferred base; at this base
};

}  // namespace

BehaviourResult check_behaviour(const std::string& file, const model::Module& m,
                                const std::vector<std::uint32_t>& bases, const BehaviourOptions& options,
                                std::vector<Finding>& out) {
  BehaviourOptions sized = options;
  sized.bases = bases.size();
  Behaviour b(file, m, sized, out);
  BehaviourResult result;
  for (std::size_t i = 0; i < bases.size(); ++i)
    if (b.at(bases[i], i == 0)) result.bases.push_back(bases[i]);
  result.calls_per_needle = b.calls();
  return result;
}

}  // namespace check
