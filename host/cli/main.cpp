// gaugehost: loads a gauge module into the emulated panel host and shows,
// traces, checks or exercises it. Each command lives in its own file
// (commands.h) and registers itself on the parser here.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/commands.h"
#include "host/model/escape.h"

namespace {

// The subcommand whose options were being parsed when an error came, for
// the one line that reports it.
std::string failing_command(CLI::App& app) {
  for (CLI::App* sub : app.get_subcommands()) return sub->get_name();
  return {};
}

// The parser's messages repeat the arguments they name: each word too long
// to show is quoted within bounds instead.
std::string bounded(const std::string& message) {
  std::string out;
  for (std::size_t at = 0; at <= message.size();) {
    const std::size_t end = std::min(message.find(' ', at), message.size());
    const std::string_view word = std::string_view(message).substr(at, end - at);
    out += model::clip(word, model::quote_limit).size() == word.size() ? std::string(word) : model::quoted(word);
    if (end < message.size()) out += ' ';
    at = end + 1;
  }
  return out;
}

// What the parser says of a slip, in the user's terms. A word it could not
// place is named first: the parser would otherwise report what that word
// kept from being filled ("FILE is required" for `inspect -x.gau`).
std::string misuse(CLI::App& app, const CLI::ParseError& e, int argc, const std::string& command) {
  if (argc < 2) return "no command given";
  const std::vector<std::string> left = app.remaining(true);
  if (!left.empty() && !left.front().empty() && left.front() != "--") {
    const std::string& word = left.front();
    if (word[0] != '-') return "unexpected argument " + model::escape(model::quoted(word));
    struct stat st {};
    // A file whose name begins with a dash reads as an option; -- says otherwise.
    if (!command.empty() && ::stat(word.c_str(), &st) == 0)
      return "unknown option " + model::escape(model::quoted(word)) + "; for the file of that name write: gaugehost " +
             command + " -- " + model::escape(word);
    return "unknown option " + model::escape(model::quoted(word));
  }
  std::string what = e.what();
  if (const auto at = what.find(": At Most 1 required but received"); at != std::string::npos)
    what = what.substr(0, at) + ": given more than once";
  return model::escape(bounded(what));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Loads a gauge module in an emulated panel host and shows, traces, checks or draws it.", "gaugehost"};
  app.set_version_flag("--version", cli::version_text(), "print the version and exit");
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  std::vector<cli::Command> commands;
  for (auto add : {cli::add_inspect, cli::add_trace, cli::add_read, cli::add_check, cli::add_render, cli::add_sweep,
                   cli::add_page})
    commands.push_back(add(app));

  std::string topic;
  CLI::App* help = app.add_subcommand("help", "list the commands, or show one command's help (gaugehost help CMD)");
  help->add_option("COMMAND", topic, "the command");
  // Hidden: what the manual page and shell completion are made from.
  commands.push_back(cli::add_complete(app));
  commands.push_back(cli::add_manual(app));

  const auto known = [&](const char* name) {
    for (CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == name) return true;
    return false;
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    std::fprintf(stderr, "gaugehost: no command %s (see gaugehost --help)\n",
                 model::escape(model::quoted(argv[1])).c_str());
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    const std::string name = failing_command(app);
    std::fprintf(stderr, "gaugehost%s%s: %s (see gaugehost help%s%s)\n", name.empty() ? "" : " ", name.c_str(),
                 misuse(app, e, argc, name).c_str(), name.empty() ? "" : " ", name.c_str());
    return 2;
  }
  if (help->parsed()) {
    // The formatter itself: App::help() would show the help of the command
    // parsed last, which is `help`.
    if (topic.empty()) {
      std::fputs(app.get_formatter()->make_help(&app, "gaugehost", CLI::AppFormatMode::Normal).c_str(), stdout);
      return 0;
    }
    for (CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == topic && cli::listed(*sub)) {
        std::fputs(sub->help("gaugehost").c_str(), stdout);
        return 0;
      }
    std::fprintf(stderr, "gaugehost help: no command %s (see gaugehost --help)\n",
                 model::escape(model::quoted(topic)).c_str());
    return 2;
  }
  for (const cli::Command& c : commands)
    if (c.app->parsed()) return cli::guarded(c.app->get_name(), c.run);
  return 2;
}
