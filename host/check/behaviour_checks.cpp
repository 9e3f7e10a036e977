// The behaviour family: the lifecycle and every value routine run under the
// host's guards, at several bases and under several floating-point states
// that a simulator's process may be in.
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "host/check/check.h"
#include "host/emu/format.h"
#include "host/model/number_text.h"
#include "host/panel/finding_ids.h"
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

  void at(std::uint32_t base, bool first) {
    first_ = first;
    base_ = base;
    panel::Options options;
    options.base = base;
    std::optional<panel::Host> host;
    try {
      host.emplace(file_, options);
    } catch (const emu::Error& e) {
      // The file family reports modules that load nowhere else.
      if (first || !m_.relocation_count) return;
      add(code_or(e.code, panel::id::behaviour_load), {"load", std::nullopt, "", ""}, e.what());
      return;
    }
    lifecycle(*host);
    readings(*host);
    guarded({"unload", std::nullopt, "", ""}, [&] { host->unload(); });
  }

 private:
  static std::string code_or(const std::string& code, const char* fallback) {
    return code == panel::id::other ? fallback : code;
  }

  // One finding per id and routine, whatever the base: a fault seen at the
  // preferred base is not repeated for each other base.
  void add(const std::string& id, Place place, const std::string& message) {
    if (!reported_.insert(id + "\n" + place.routine).second) return;
    std::string where = place.routine;
    if (!first_) where += " at base " + emu::hex(base_);
    out_.push_back({Severity::error, id, Place{where, place.address, place.field, place.section}, message});
  }

  template <class F>
  bool guarded(Place place, F&& call) {
    try {
      call();
      return true;
    } catch (const emu::Error& e) {
      add(code_or(e.code, panel::id::call), std::move(place), e.what());
      return false;
    }
  }

  void lifecycle(panel::Host& host) {
    guarded({std::string(panel::module_init), std::nullopt, "", ""}, [&] { host.call_module_init(); });
    const std::vector<model::Gauge>& gauges = m_.gauges;
    for (const model::Gauge& g : gauges) {
      for (std::size_t i = 0; i < panel::lifecycle_routine_count; ++i) {
        const panel::LifecycleRoutine& r = panel::lifecycle_routines[i];
        const std::string name = std::string(r.name) + " routine of " + g.name;
        guarded({name, g.routines[i] - m_.base + host.base(), "", ""}, [&] {
          host.call_lifecycle(g.header - m_.base + host.base(), r.offset,
                              r.takes_argument ? std::optional<std::uint32_t>(0) : std::nullopt);
        });
      }
    }
    guarded({std::string(panel::module_deinit), std::nullopt, "", ""}, [&] { host.call_module_deinit(); });
  }

  void readings(panel::Host& host) {
    for (const model::Gauge& g : m_.gauges)
      for (const model::Element& e : g.elements) {
        if (!e.is_needle()) continue;
        const std::uint32_t needle = e.address - m_.base + host.base();
        const std::string name = "value routine of needle " + std::to_string(e.resource) + " (" + e.place + ")";
        const Place place{name, e.value_routine - m_.base + host.base(), "", ""};
        bool failed = false;  // one failure says enough about a routine
        for (const Raw& raw : raws) {
          std::optional<std::uint64_t> reference;
          for (const FpState& fp : fp_states) {
            if (failed || over_budget()) break;
            host.set_fpu(fp.x87, fp.mxcsr);
            double reading = 0;
            failed = !guarded(place, [&] { reading = host.call_value_routine_bits(needle, raw.bits); });
            instructions_ += host.last_instruction_count();
            if (!failed) judge(place, e, raw, fp, reading, reference);
          }
        }
        host.set_fpu(fp_states[0].x87, fp_states[0].mxcsr);
      }
  }

  // Many needles whose routines each run long could keep a check going for
  // minutes; past this many instructions the rest is reported unchecked.
  bool over_budget() {
    constexpr std::uint64_t budget = 20'000'000;
    if (instructions_ <= budget) return false;
    if (!budget_reported_) {
      budget_reported_ = true;
      out_.push_back({Severity::warning,
                      panel::id::not_checked,
                      {},
                      "the value routines ran past " + std::to_string(budget) +
                          " instructions in all; the rest were not checked"});
    }
    return true;
  }

  void judge(const Place& place, const model::Element& e, const Raw& raw, const FpState& fp, double reading,
             std::optional<std::uint64_t>& reference) {
    const std::uint64_t got = std::bit_cast<std::uint64_t>(reading);
    if (!std::isfinite(reading))
      add(panel::id::reading_not_finite, place,
          "for the raw value " + std::string(raw.name) + " under " + fp.name + " the reading is " +
              model::shortest(reading));
    if (!reference) {
      reference = got;
      // Across bases, compare the reference state's readings.
      const auto key = std::make_pair(e.address, raw.bits);
      if (first_)
        base_readings_[key] = got;
      else if (const auto it = base_readings_.find(key); it != base_readings_.end() && it->second != got)
        add(panel::id::base_dependent, place,
            "for the raw value " + std::string(raw.name) + " the reading is " + model::shortest(reading) +
                " here and " + model::shortest(std::bit_cast<double>(it->second)) + " at the preferred base");
      return;
    }
    if (got != *reference && !(std::isnan(reading) && std::isnan(std::bit_cast<double>(*reference))))
      add(panel::id::fp_state, place,
          "for the raw value " + std::string(raw.name) + " the reading is " + model::shortest(reading) + " under " +
              fp.name + " but " + model::shortest(std::bit_cast<double>(*reference)) + " under " + fp_states[0].name);
  }

  const std::string& file_;
  const model::Module& m_;
  std::vector<Finding>& out_;
  bool first_ = true;
  std::uint32_t base_ = 0;
  std::set<std::string> reported_;
  std::uint64_t instructions_ = 0;
  bool budget_reported_ = false;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t> base_readings_;
};

}  // namespace

void check_behaviour(const std::string& file, const model::Module& m, const std::vector<std::uint32_t>& bases,
                     std::vector<Finding>& out) {
  Behaviour b(file, m, out);
  for (std::size_t i = 0; i < bases.size(); ++i) b.at(bases[i], i == 0);
}

}  // namespace check
