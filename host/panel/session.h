// The host's side of the conversation with a module, in the order a panel
// host holds it; every command talks to a module through this one order:
//
//   once:           DLL entry (process attach), ModuleInit, and for each
//                   gauge query, install and initialize;
//   each frame:     for each gauge update and generate, then its needles'
//                   value routines, then (when drawing) its draw;
//   at the end:     each gauge's kill, ModuleDeinit, DLL entry (process
//                   detach).
//
// A gauge's value routines are called only while it is installed, so a
// gauge that sets itself up in install or initialize reads as the
// simulator shows it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel/host.h"
#include "host/panel/records.h"

namespace panel {

// A needle as the session reads it: its record, its bitmap and its place.
struct SessionNeedle {
  std::size_t gauge = 0;  // index into Records::gauges
  std::uint32_t address = 0, resource = 0;
  std::uint32_t variable = 0;  // the host variable its value routine reads
  std::string place;           // "0.0": its place in the gauge's element tree
};

// What a frame writes into the needles' source variables, as the bits of a
// double: a variable named in `by_variable` gets its own value, every other
// one `rest`. every(x) is x in each needle's own variable.
struct VariableValues {
  std::map<std::uint32_t, std::uint64_t> by_variable;
  std::uint64_t rest = 0;
  static VariableValues every(std::uint64_t raw_bits) { return {{}, raw_bits}; }
  std::uint64_t of(std::uint32_t variable) const {
    const auto found = by_variable.find(variable);
    return found == by_variable.end() ? rest : found->second;
  }
};

// One call the host made, and what came of it.
struct Step {
  std::string routine;                    // "ModuleInit", "install", "value routine", "DLL entry (process attach)", ...
  std::optional<std::size_t> gauge;       // index into Records::gauges, for a gauge's routines
  std::string gauge_name;                 // raw bytes, as in the module; empty for the module's own routines
  std::optional<std::uint32_t> address;   // the routine called, where the host read one
  std::optional<std::uint32_t> argument;  // install's and generate's value
  std::optional<std::size_t> needle;      // value routines: index into Session::needles()
  std::uint64_t raw_bits = 0;             // value routines: the raw value written into the needle's source
  std::optional<double> reading;          // value routines: what it returned
  std::vector<ServiceCall> calls;         // the services it called (recorded steps, and failed ones)
  std::uint64_t instructions = 0;         // recorded steps: what the emulator ran, service traps included
  std::string output;                     // what it wrote to standard output or error or the debugger, unescaped
  std::optional<emu::Error> error;
};

struct SessionOptions {
  std::uint32_t install_value = 0, generate_value = 0;
  // Keep the steps of the opening, the first frame and the end, each with
  // its service calls (Session::steps): the trace of one whole lifecycle.
  bool record = false;
  // Unset, a step that fails throws its emu::Error (after it is recorded)
  // and the conversation ends there. Set, it is told of each failed step
  // and the conversation goes on without what failed: a routine that fails
  // is not called again, a gauge whose install fails is not installed (so
  // none of its routines run after it), and nothing runs after a failed
  // process attach.
  std::function<void(const Step&)> on_fault = nullptr;
};

class Session {
 public:
  // Runs no module code yet: `records` are what the session will call.
  // They may have been read at another base of the same module: every
  // address moves with Linkage's.
  Session(Host& host, const Records& records, SessionOptions options = {});
  // A session not ended leaves the module as it is (the Host still detaches
  // it when it goes).
  ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the conversation: process attach (unless the host has attached
  // already), ModuleInit, each gauge's query, install and initialize.
  // frame() and end() open it first when it is not open; later calls do
  // nothing.
  void open();
  // One reading or frame of the variables' values: each installed gauge's
  // update and generate, its needles' value routines (each given its own
  // variable's value), and its draw when `draw`. Every frame runs within
  // the one instruction budget of the command (Options).
  // Returns each needle's reading in needles() order; nullopt where a
  // routine failed (on_fault) or its gauge is not installed.
  std::vector<std::optional<double>> frame(const VariableValues& values, bool draw);
  // Calls needle `n`'s value routine for each of `raws` in turn, as a
  // frame would but without the rest of the frame, in one run of the
  // emulator (Host::call_value_routine_run), until the calls have run
  // `instruction_limit` instructions. Returns the readings made,
  // as the x87 left them (emu::value_of and emu::class_of read them):
  // fewer than `raws` once the limit is reached or a call fails (on_fault
  // is told, as in a frame, and the routine is not called again); none when
  // its gauge is not installed.
  std::vector<emu::X87Value> probe(std::size_t n, std::span<const std::uint64_t> raws, std::uint64_t instruction_limit);
  // Ends the conversation: each installed gauge's kill, ModuleDeinit,
  // process detach. Later calls do nothing.
  void end();
  bool ended() const;

  Host& host();
  const Host& host() const;
  const std::vector<SessionNeedle>& needles() const;
  // With SessionOptions::record: the opening, the first frame and the end.
  const std::vector<Step>& steps() const;
  // How the x87 read the needle's last reading from its 80-bit result: an
  // invalid encoding reads as NaN, a pseudo-denormal as a denormal.
  emu::ExtendedClass reading_class(std::size_t needle) const;

 private:
  struct Gauge {
    std::string name;
    std::uint32_t header = 0;
    bool installed = false;
    bool failed[lifecycle_routine_count] = {};
  };

  template <class Call>
  bool step(Step s, Call&& call);
  void module_step(std::string_view routine, const std::function<void()>& call);
  bool gauge_step(std::size_t gauge, std::size_t routine, std::optional<std::uint32_t> value);
  // A value routine's step before its call: which needle, which raw value.
  Step value_routine_step(std::size_t needle, std::uint64_t raw_bits) const;
  void value_step(std::size_t needle, std::uint64_t raw_bits, std::optional<double>& reading);

  Host& host_;
  SessionOptions options_;
  std::vector<Gauge> gauges_;
  std::vector<SessionNeedle> needles_;
  std::vector<bool> needle_failed_;
  std::vector<emu::ExtendedClass> reading_classes_;
  std::vector<Step> steps_;
  bool recording_, opened_ = false, ended_ = false;
};

}  // namespace panel
