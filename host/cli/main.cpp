// gaugehost: loads a gauge module into the emulated panel host and shows,
// traces, checks or exercises it. Each command lives in its own file
// (commands.h) and registers itself on the parser here; main parses and
// runs the one given.
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/parse_errors.h"

int main(int argc, char** argv) {
  CLI::App app{"Loads a gauge module in an emulated panel host and shows, traces, checks or draws it.", "gaugehost"};
  app.set_version_flag("--version", cli::version_text(), "print the version and exit");
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  std::vector<cli::Command> commands;
  // In the order the help lists them; hidden last: what the manual page and
  // shell completion are made from.
  for (auto add : {cli::add_inspect, cli::add_trace, cli::add_read, cli::add_check, cli::add_render, cli::add_sweep,
                   cli::add_page, cli::add_help, cli::add_complete, cli::add_manual})
    commands.push_back(add(app));
  if (cli::refuse_unknown_command(app, argc, argv)) return 2;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli::parse_error(app, e, argc);
  }
  for (const cli::Command& c : commands)
    if (c.app->parsed()) return cli::guarded(c.app->get_name(), c.run);
  return 2;
}
