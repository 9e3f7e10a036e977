// gaugehost trace: one whole lifecycle, every service call on its own line.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/model/escape.h"
#include "host/model/trace.h"
#include "host/report/json_text.h"
#include "host/report/trace_views.h"

namespace {

// Numbers are kept as text and parsed in trace(), so a bad value is reported with its option's
// name. Each defaults to "0" except image_field, whose empty text means the host option is left
// unchanged.
struct TraceArgs {
  cli::ModuleArgs module;
  std::string install_value = "0", generate_value = "0", raw = "0", image_field;
  bool json = false;
};

int trace(const TraceArgs& args) {
  panel::Options options = args.module.host_options();
  // The root element's word is overridden only when --image-field was given.
  if (!args.image_field.empty()) options.image_field = cli::parse_u32(args.image_field, "--image-field");
  // All three values are parsed before the Host is built, so a bad one is refused before any
  // module code runs.
  const model::TraceValues values{cli::parse_u32(args.install_value, "--install-value"),
                                  cli::parse_u32(args.generate_value, "--generate-value"),
                                  cli::parse_raw_bits(args.raw, "--raw")};
  panel::Host host(args.module.file, options);
  const model::Module module = model::read_module(host, args.module.file);
  const model::Trace trace = model::run_trace(host, module, values);
  // The trace is printed even when it failed, so the calls made up to the failure are shown.
  if (args.json)
    report::print_json(stdout, report::trace_json(host, module, trace));
  else
    report::print_trace(stdout, host, module, trace);
  // stdout is flushed before the error goes to stderr, so when both reach the same terminal or
  // file the trace comes first.
  std::fflush(stdout);
  if (!trace.failed()) return 0;
  // The message is taken from the last step's error and escaped before printing.
  std::fprintf(stderr, "gaugehost trace: %s\n", model::escape(trace.steps.back().error->what()).c_str());
  // A failed lifecycle exits with status 1 after its trace has been printed.
  return 1;
}

}  // namespace

cli::Command cli::add_trace(CLI::App& parent) {
  auto args = std::make_shared<TraceArgs>();
  CLI::App* app = cli::add_command(
      parent, "trace", "run a whole lifecycle and list every service call",
      "Run the module as the panel host does, with one frame: the DLL entry (process attach), ModuleInit, each "
      "gauge's query, install and initialize; its update and generate, each needle's value routine, its draw; "
      "its kill, ModuleDeinit and the DLL entry (process detach). Prints each routine called and, below it, "
      "every host service it called with its arguments in hex, records named in brackets.");
  args->module.add_to(*app);
  app->add_option("--install-value", args->install_value, "value passed to the install routine (default 0)")
      ->option_text("V");
  app->add_option("--generate-value", args->generate_value, "value passed to the generate routine (default 0)")
      ->option_text("V");
  app->add_option("--raw", args->raw, "the frame's raw value of the needles' source (default 0), as read takes it")
      ->option_text("X");
  app->add_option("--image-field", args->image_field, "word the element-tree install leaves in the root element")
      ->option_text("W");
  cli::add_json_flag(*app, args->json);
  return {app, [args] { return trace(*args); }};
}
