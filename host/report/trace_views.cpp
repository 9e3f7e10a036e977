// The trace's views: a line per lifecycle step and per service call, each
// argument named by the record it points to; and its JSON document.
#include "host/report/trace_views.h"
#include "host/panel/raw_text.h"

#include <bit>
#include <nlohmann/json.hpp>

#include "abi/host_services.h"
#include "abi/layout.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/model/record_names.h"
#include "host/report/model_names.h"
#include "host/report/module_views.h"

namespace report {

namespace {

using nlohmann::json;

// Records a service's arguments point to that the gauge tree does not reach.
std::string context_name(const panel::Host& host, const panel::ServiceCall& call, std::size_t arg) {
  // Reached only when no record name matched. Mouse-region services name their first argument.
  // prepare_host_variable names every one of its arguments by the id found through its first
  // argument.
  switch (call.entry) {
    case host_entry::install_mouse_regions:
    case host_entry::register_mouse_regions:
    case host_entry::unregister_mouse_regions:
      if (arg == 0) return "mouse regions";
      break;
    case host_entry::prepare_host_variable:
      try {
        // Reads the id field of the HostVariable that the first argument points to. A read the
        // emulator rejects throws emu::Error and leaves the argument unnamed instead of ending the
        // trace.
        return "HostVariable " + std::to_string(host.read32(call.args[0] + layout::host_variable::id));
      } catch (const emu::Error&) {
        return {};
      }
  }
  return {};
}

std::string arg_name(const panel::Host& host, const RecordNames& names, const panel::ServiceCall& call, std::size_t i) {
  // A record name from the module takes precedence; the service-specific name is tried only when
  // none matches.
  std::string name = names(call.args[i]);
  return name.empty() ? context_name(host, call, i) : name;
}

// "Quarn_Zr80.gas_producer install 0x00000000"; a value routine with its
// needle, the raw value and the reading it returned.
std::string step_title(const TraceStep& s, const Trace& trace) {
  // Steps not tied to a gauge, such as module-wide routines, are titled by the routine alone.
  std::string title = s.gauge ? escape(s.gauge_name) + " " + s.routine : s.routine;
  if (s.argument) title += " " + emu::hex(*s.argument);
  // Only value-routine steps carry a needle index. at() throws std::out_of_range if the index is
  // past trace.needles.
  if (s.needle) {
    const panel::SessionNeedle& n = trace.needles.at(*s.needle);
    title += " of needle " + std::to_string(n.resource) + " (tree " + n.place + ", record " + emu::hex(n.address) +
             "), raw " + panel::raw_text(s.raw_bits);
    // The reading is shown only when the routine returned one.
    if (s.reading) title += ": " + emu::shortest(*s.reading);
  }
  return title;
}

}  // namespace

void print_trace(std::FILE* out, const panel::Host& host, const Module& module, const Trace& trace) {
  const RecordNames names(module);
  std::fprintf(out, "load %s at %s\n", escape(module.file).c_str(), emu::hex(host.base()).c_str());
  for (const TraceStep& s : trace.steps) {
    std::fprintf(out, "%s\n", step_title(s, trace).c_str());
    for (const panel::ServiceCall& c : s.calls) {
      std::string line = "  " + std::string(c.name) + " ";
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        line += " " + emu::hex(c.args[i]);
        // The name is appended only when one was found, so unnamed arguments stay bare hex.
        if (const std::string name = arg_name(host, names, c, i); !name.empty()) line += " (" + name + ")";
      }
      std::fprintf(out, "%s\n", line.c_str());
    }
    // The module's output, a line at a time, escaped like all it supplies.
    for (std::size_t at = 0; at < s.output.size();) {
      // find returns npos when no newline remains, and min clamps end to the size. So "a\nb"
      // prints "a" then "b", while "a\n" prints only "a", because at becomes 2, which equals the
      // size.
      const std::size_t end = std::min(s.output.find('\n', at), s.output.size());
      std::fprintf(out, "  output: %s\n", escape(std::string_view(s.output).substr(at, end - at)).c_str());
      at = end + 1;
    }
  }
  std::fprintf(out, "the module wrote %llu bytes of its own image\n",
               static_cast<unsigned long long>(trace.image_bytes_written));
}

nlohmann::json trace_json(const panel::Host& host, const Module& module, const Trace& trace) {
  const RecordNames names(module);
  json steps = json::array();
  for (const TraceStep& s : trace.steps) {
    json calls = json::array();
    for (const panel::ServiceCall& c : s.calls) {
      json args = json::array();
      for (std::size_t i = 0; i < c.args.size(); ++i) {
        const std::string name = arg_name(host, names, c, i);
        // An unnamed argument gets a JSON null rather than an empty string.
        args.push_back({{"value", c.args[i]}, {"record", name.empty() ? json(nullptr) : json(name)}});
      }
      calls.push_back({{"service", c.name}, {"entry", c.entry}, {"table", c.table}, {"args", args}});
    }
    // Every key is present in each step, null where it does not apply, so consumers see one shape
    // for all steps; only output is added conditionally.
    json j = {{"routine", s.routine},
              {"gauge", s.gauge ? json(escape(s.gauge_name)) : json(nullptr)},
              {"address", s.address ? json(*s.address) : json(nullptr)},
              {"argument", s.argument ? json(*s.argument) : json(nullptr)},
              {"needle", nullptr},
              {"raw_bits", nullptr},
              {"raw_value", nullptr},
              {"reading", nullptr},
              {"calls", calls},
              {"error", nullptr}};
    if (s.needle) {
      const panel::SessionNeedle& n = trace.needles.at(*s.needle);
      j["needle"] = {{"place", n.place}, {"resource", n.resource}, {"address", n.address}};
      // raw_bits is written as 16 hex digits so the exact pattern survives, including NaN
      // payloads, and raw_value is the double those bits form.
      j["raw_bits"] = pe::hex(s.raw_bits, 16);
      j["raw_value"] = number_json(std::bit_cast<double>(s.raw_bits));
      if (s.reading) j["reading"] = number_json(*s.reading);
    }
    // A step can have both a reading and an error; the error is filled in independently.
    if (s.error) j["error"] = error_json(*s.error);
    // Only where there is some: a module that writes nothing keeps the
    // document it always had.
    if (!s.output.empty()) j["output"] = escape(s.output);
    steps.push_back(j);
  }
  // The top level records the load base, whether the module was unloaded, and how much of its own
  // image it overwrote.
  return {{"file", escape(module.file)},
          {"base", host.base()},
          {"steps", steps},
          {"unloaded", trace.unloaded},
          {"image_bytes_written", trace.image_bytes_written}};
}

}  // namespace report
