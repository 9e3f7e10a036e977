// gaugehost help [CMD]: the command list, or one command's help.
#include <cstdio>
#include <memory>

#include "host/cli/commands.h"
#include "host/model/escape.h"

namespace {

int show_help(CLI::App& root, const std::string& topic) {
  // The formatter itself: App::help() would show the help of the command
  // parsed last, which is `help`.
  if (topic.empty()) {
    std::fputs(root.get_formatter()->make_help(&root, "gaugehost", CLI::AppFormatMode::Normal).c_str(), stdout);
    return 0;
  }
  for (CLI::App* sub : root.get_subcommands({}))
    if (sub->get_name() == topic && cli::listed(*sub)) {
      std::fputs(sub->help("gaugehost").c_str(), stdout);
      return 0;
    }
  std::fprintf(stderr, "gaugehost help: no command %s (see gaugehost --help)\n",
               model::escape(model::quoted(topic)).c_str());
  return 2;
}

}  // namespace

cli::Command cli::add_help(CLI::App& root) {
  auto topic = std::make_shared<std::string>();
  CLI::App* app = root.add_subcommand("help", "list the commands, or show one command's help (gaugehost help CMD)");
  app->add_option("COMMAND", *topic, "the command");
  return {app, [&root, topic] { return show_help(root, *topic); }};
}
