// gaugehost read: every needle's reading for one or many raw values of its
// source, each needle named by its place in the tree, its bitmap resource
// and its record address, so that a calibration curve is one call.
#include <cstdio>

#include "host/cli/commands.h"
#include "host/cli/raw_values.h"
#include "host/cli/variable_options.h"
#include "host/panel/session.h"
#include "host/report/read_views.h"

namespace {

struct ReadArgs {
  cli::ModuleArgs module;
  cli::VariableArgs variables;
  std::vector<std::string> raws;
  bool json = false;
};

int read(const ReadArgs& args) {
  if (args.raws.empty() && args.variables.sets.empty()) throw cli::UsageError("give --raw or --set");
  // --set alone: one reading, the other variables at 0.
  cli::RawValues values(args.raws.empty() ? std::vector<std::string>{"0"} : args.raws);
  const panel::Options options = args.module.host_options();
  panel::Host host(args.module.file, options);
  const model::Module module = model::read_module(host, args.module.file);
  panel::Session session(host, module);
  const auto sets = args.variables.set_values(session.needles());
  std::vector<report::ReadNeedle> needles;
  for (const panel::SessionNeedle& n : session.needles())
    needles.push_back({module.gauges[n.gauge].name, n.place, n.resource, n.address});
  std::unique_ptr<report::ReadView> view;
  if (args.json) view = report::read_json(stdout, args.module.file, host.base(), *options.fpu, needles);
  // One value ahead: the text names each value when there is more than one.
  std::optional<cli::Raw> raw = values.next(), ahead = raw ? values.next() : std::nullopt;
  if (!view) view = report::read_text(stdout, needles, ahead.has_value());
  for (; raw; raw = std::move(ahead), ahead = raw ? values.next() : std::nullopt)
    view->add(raw->text, raw->bits, session.frame({sets, raw->bits}, false));
  session.end();
  view->finish();
  return 0;
}

}  // namespace

cli::Command cli::add_read(CLI::App& parent) {
  auto args = std::make_shared<ReadArgs>();
  CLI::App* app = cli::add_command(
      parent, "read", "each needle's reading for one or many raw values",
      "Open the module as the panel host does (DLL entry, ModuleInit, each gauge's query, install and "
      "initialize); for each raw value, call each gauge's update and generate, write the value into each "
      "needle's own source variable (or the --set value of a variable it names), call the needle's value routine and "
      "print the reading it returns, as the "
      "shortest decimal that reads back exactly; end with each gauge's kill, ModuleDeinit and the DLL entry.");
  args->module.add_to(*app);
  app->add_option("--raw", args->raws,
                  "a raw value for each needle's own variable: a decimal number (nan, inf, -inf accepted) or a 64-bit "
                  "pattern as 0x and up to 16 hex digits; repeat it for several, or give - to read one per line from "
                  "standard input")
      ->option_text("X")
      ->allow_extra_args(false);
  args->variables.add_set(*app);
  cli::add_json_flag(*app, args->json);
  return {app, [args] { return read(*args); }};
}
