// gaugehost inspect: everything the host learns from a module, read without
// running its code first, so that a module whose entry routine fails still
// shows its records.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/model/escape.h"
#include "host/report/json_text.h"
#include "host/report/module_views.h"

namespace {

// inspect's options: the module arguments and whether --json was given.
struct InspectArgs {
  cli::ModuleArgs module;
  bool json = false;
};

// Reads the records and the mouse regions, then prints them as JSON or as text. Status 1 if the
// entry routine failed, or if any problem was found, in which case only the first problem is
// named, along with the count; otherwise 0.
int inspect(const InspectArgs& args) {
  panel::Host host(args.module.file, args.module.host_options());
  model::Module module = model::read_module(host, args.module.file);
  model::read_mouse_regions(module, host);
  if (args.json)
    report::print_json(stdout, report::to_json(module));
  else
    report::print_text(stdout, module);
  // Flushed so the whole report is written before the stderr line below.
  std::fflush(stdout);
  // An entry failure is reported instead of any problems, even when both exist.
  if (module.entry_failure) {
    std::fprintf(stderr, "gaugehost inspect: %s\n", model::escape(*module.entry_failure).c_str());
    return 1;
  }
  if (module.problems.empty()) return 0;
  const model::Finding& first = module.problems.front();
  std::fprintf(stderr, "gaugehost inspect: %s: %s (%zu problem(s) in all, listed above)\n", first.id.c_str(),
               model::escape(first.message).c_str(), module.problems.size());
  return 1;
}

}  // namespace

cli::Command cli::add_inspect(CLI::App& parent) {
  auto args = std::make_shared<InspectArgs>();
  CLI::App* app = cli::add_command(
      parent, "inspect", "dump the module: exports, records, element tree, resources",
      "Print the module's exports, Linkage, ImportTable, each gauge's header and element tree (every field "
      "labelled), the mouse regions its install routine hands over (the module run once in the host's order, "
      "without a frame), its resources and version strings.");
  args->module.add_to(*app);
  // Binds the JSON flag to args->json.
  cli::add_json_flag(*app, args->json);
  return {app, [args] { return inspect(*args); }};
}
