// The behaviour family: a session in the host's order at each of several
// bases, whose frames run every value routine under several floating-point
// states that a simulator's process may be in, all under the host's guards.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "host/check/check.h"
#include "host/check/reading_change.h"
#include "host/emu/format.h"
#include "host/model/number_text.h"
#include "host/model/trace.h"
#include "host/panel/finding_ids.h"
#include "host/panel/session.h"
#include "module/layout.h"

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

class Behaviour {
 public:
  Behaviour(const std::string& file, const model::Module& m, std::vector<Finding>& out)
      : file_(file), m_(m), out_(out) {}

  // One session in the host's order: the value routines are called between
  // install and kill, for each raw value under each floating-point state.
  // False when the module does not load at `base`.
  bool at(std::uint32_t base, bool first) {
    first_ = first;
    base_ = base;
    panel::Options options;
    options.base = base;
    options.attach = false;
    std::optional<panel::Host> host;
    try {
      host.emplace(file_, options);
    } catch (const emu::Error& e) {
      // The file family reports modules that load nowhere else.
      if (!first && m_.relocation_count)
        add({Severity::error, code_or(e.code, panel::id::behaviour_load), {"load", std::nullopt, "", ""}, e.what()});
      return false;
    }
    panel::SessionOptions session_options;
    std::optional<panel::Session> session;
    session_options.on_fault = [&](const panel::Step& step) {
      add(model::step_finding(step, session->needles(), panel::id::call));
    };
    session.emplace(*host, m_, std::move(session_options));
    session->open();
    readings(*host, *session);
    session->end();
    return true;
  }

 private:
  static std::string code_or(const std::string& code, const char* fallback) {
    return code == panel::id::other ? fallback : code;
  }

  // One finding per id and routine, whatever the base: a fault seen at the
  // preferred base is not repeated for each other base. (Two needles may
  // share a bitmap: the routine's offset from the base tells them apart.)
  void add(Finding f) {
    const std::string offset = f.place.address ? emu::hex(*f.place.address - base_) : "";
    if (!reported_.insert(f.id + "\n" + f.place.routine + "\n" + offset).second) return;
    if (!first_) f.place.routine += " (loaded at " + emu::hex(base_) + ")";
    out_.push_back(std::move(f));
  }
  void add(const char* id, const Place& place, const std::string& message) {
    add(Finding{Severity::error, id, place, message});
  }

  // A reading that changed: one finding per id and routine as well, the
  // one whose needle moves furthest.
  void add_change(const char* id, Place place, const std::string& message, ReadingChange change) {
    if (!first_) place.routine += " (loaded at " + emu::hex(base_) + ")";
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

  void readings(panel::Host& host, panel::Session& session) {
    const std::vector<panel::SessionNeedle>& needles = session.needles();
    if (needles.empty()) return;
    std::vector<Place> places;
    std::vector<std::optional<model::NeedleScale>> scales;
    for (const panel::SessionNeedle& n : needles) {
      places.push_back(
          {panel::value_routine_of(n.resource), host.read32(n.address + layout::needle::value_routine), "", ""});
      scales.push_back(scale_at(n.address - host.base() + m_.base));
    }
    for (const Raw& raw : raws) {
      std::vector<std::optional<std::uint64_t>> reference(needles.size());
      for (const FpState& fp : fp_states) {
        if (over_budget()) break;
        host.set_fpu(fp.x87, fp.mxcsr);
        const std::uint64_t before = host.sandbox().total_instruction_count();
        // Drawing frames, as the simulator runs them: the draw routine is checked too.
        const std::vector<std::optional<double>> got = session.frame(panel::VariableValues::every(raw.bits), true);
        instructions_ += host.sandbox().total_instruction_count() - before;
        for (std::size_t n = 0; n < needles.size(); ++n)
          if (got[n]) {
            judge(places[n], needles[n].address - host.base(), scales[n] ? &*scales[n] : nullptr, raw, fp, *got[n],
                  reference[n]);
            judge_encoding(places[n], raw, fp, session.reading_class(n), *got[n]);
          }
      }
    }
    host.set_fpu(fp_states[0].x87, fp_states[0].mxcsr);
  }

  // Many needles whose routines each run long could keep a check going for
  // minutes; past this many instructions the rest is reported unchecked.
  bool over_budget() {
    constexpr std::uint64_t budget = 20'000'000;
    if (instructions_ <= budget) return false;
    if (!budget_reported_) {
      budget_reported_ = true;
      out_.push_back(
          {Severity::warning,
           panel::id::not_checked,
           {},
           "the readings ran past " + std::to_string(budget) + " instructions in all; the rest were not checked"});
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
  void judge_encoding(const Place& place, const Raw& raw, const FpState& fp, emu::ExtendedClass kind, double reading) {
    const std::string when = "for the raw value " + std::string(raw.name) + " under " + fp.name;
    if (kind == emu::ExtendedClass::invalid)
      add(Finding{Severity::error, panel::id::reading_invalid, place,
                  when + " the routine leaves an 80-bit encoding the x87 does not support (an unnormal, "
                         "pseudo-infinity or pseudo-NaN): an invalid operand, which the simulator stores as NaN",
                  std::nullopt, "return a value the x87 loaded or computed, never bytes put together by hand"});
    else if (kind == emu::ExtendedClass::pseudo_denormal)
      add(Finding{Severity::warning, panel::id::reading_denormal, place,
                  when +
                      " the routine leaves an 80-bit pseudo-denormal, which the x87 reads as if its exponent "
                      "were 1, a denormal operand (stored as a double: " +
                      model::shortest(reading) + ")",
                  std::nullopt, "return a value the x87 loaded or computed, never bytes put together by hand"});
  }

  // `needle` is the needle record's offset from the base, the same at every base.
  void judge(const Place& place, std::uint32_t needle, const model::NeedleScale* scale, const Raw& raw,
             const FpState& fp, double reading, std::optional<std::uint64_t>& reference) {
    const std::uint64_t got = std::bit_cast<std::uint64_t>(reading);
    if (!std::isfinite(reading))
      add(panel::id::reading_not_finite, place,
          "for the raw value " + std::string(raw.name) + " under " + fp.name + " the reading is " +
              model::shortest(reading));
    if (!reference) {
      reference = got;
      // Across bases, compare the reference state's readings.
      const auto key = std::make_pair(needle, raw.bits);
      if (first_)
        base_readings_[key] = got;
      else if (const auto it = base_readings_.find(key); it != base_readings_.end() && it->second != got) {
        const double preferred = std::bit_cast<double>(it->second);
        add_change(panel::id::base_dependent, place,
                   "for the raw value " + std::string(raw.name) + " the reading is " + model::shortest(reading) +
                       " here and " + model::shortest(preferred) + " at the preferred base",
                   grade_reading_change(scale, reading, preferred, ReadingCause::base));
      }
      return;
    }
    const double expected = std::bit_cast<double>(*reference);
    if (got != *reference && !(std::isnan(reading) && std::isnan(expected)))
      add_change(panel::id::fp_state, place,
                 "for the raw value " + std::string(raw.name) + " the reading is " + model::shortest(reading) +
                     " under " + fp.name + " but " + model::shortest(expected) + " under " + fp_states[0].name,
                 grade_reading_change(scale, reading, expected,
                                      fp.mxcsr != fp_states[0].mxcsr ? ReadingCause::mxcsr : ReadingCause::x87));
  }

  const std::string& file_;
  const model::Module& m_;
  std::vector<Finding>& out_;
  bool first_ = true;
  std::uint32_t base_ = 0;
  std::set<std::string> reported_;
  std::map<std::string, std::size_t> changes_;  // id and routine: the finding's index in out_
  std::uint64_t instructions_ = 0;
  bool budget_reported_ = false;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t> base_readings_;
};

}  // namespace

std::vector<std::uint32_t> check_behaviour(const std::string& file, const model::Module& m,
                                           const std::vector<std::uint32_t>& bases, std::vector<Finding>& out) {
  Behaviour b(file, m, out);
  std::vector<std::uint32_t> checked;
  for (std::size_t i = 0; i < bases.size(); ++i)
    if (b.at(bases[i], i == 0)) checked.push_back(bases[i]);
  return checked;
}

}  // namespace check
