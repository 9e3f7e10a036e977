// gaugehost __complete [COMMAND]: the words a shell may complete, read from
// the parser itself, so that the completion script (gaugehost.bash) needs no
// change when a command or an option is added. Hidden from the help.
#include <cstdio>

#include "host/cli/commands.h"

namespace {

// What follows an option or fills a positional, as the completion script
// acts on it: nothing (a flag), files of some kinds, a command name, or any
// value.
std::string value_kind(const CLI::Option& opt) {
  if (!cli::takes_value(opt)) return "";
  const std::string name = opt.get_name(true, false);
  if (name == "FILE") return "file:gau|dll";  // the module
  if (name == "COMMAND") return "command";
  const std::string& text = opt.get_option_text();  // OUT.png, OUT.html
  if (const auto dot = text.rfind('.'); dot != std::string::npos) return "file:" + text.substr(dot + 1);
  return "value";
}

}  // namespace

cli::Command cli::add_complete(CLI::App& root) {
  auto topic = std::make_shared<std::string>();
  CLI::App* app = root.add_subcommand("__complete")->group("");
  app->add_option("COMMAND", *topic);
  return {app, [&root, topic] {
            // One word a line: KIND, NAMES and VALUE, separated by tabs.
            const CLI::App* command = &root;
            if (!topic->empty()) {
              command = nullptr;
              for (const CLI::App* sub : root.get_subcommands({}))
                if (sub->get_name() == *topic && cli::listed(*sub)) command = sub;
              if (!command) throw cli::UsageError("no command \"" + *topic + "\"");
            } else {
              for (const CLI::App* sub : root.get_subcommands({}))
                if (cli::listed(*sub)) std::printf("command\t%s\t\n", sub->get_name().c_str());
            }
            for (const CLI::Option* opt : command->get_options()) {
              if (!cli::listed(*opt)) continue;
              std::string names;
              for (const std::string& s : opt->get_snames()) names += (names.empty() ? "-" : " -") + s;
              for (const std::string& l : opt->get_lnames()) names += (names.empty() ? "--" : " --") + l;
              const bool positional = names.empty();
              if (positional) names = opt->get_name(true, false);
              std::printf("%s\t%s\t%s\n", positional ? "positional" : "option", names.c_str(),
                          value_kind(*opt).c_str());
            }
            return 0;
          }};
}
