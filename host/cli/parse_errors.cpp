// The parser's refusals as gaugehost's one line on standard error, status 2.
#include "host/cli/parse_errors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// An option of one value given more than once, in the command being parsed
// or before it.
const CLI::Option* given_twice(CLI::App& app) {
  std::vector<CLI::App*> apps{&app};
  for (CLI::App* sub : app.get_subcommands()) apps.push_back(sub);
  for (CLI::App* a : apps)
    for (const CLI::Option* o : a->get_options())
      if (o->get_expected_max() == 1 && o->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw && o->count() > 1)
        return o;
  return nullptr;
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
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))
    if (const CLI::Option* twice = given_twice(app)) return twice->get_name() + ": given more than once";
  return model::escape(bounded(e.what()));
}

}  // namespace

namespace cli {

bool refuse_unknown_command(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return false;
  for (CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == argv[1]) return false;
  std::fprintf(stderr, "gaugehost: no command %s (see gaugehost --help)\n",
               model::escape(model::quoted(argv[1])).c_str());
  return true;
}

int parse_error(CLI::App& app, const CLI::ParseError& e, int argc) {
  if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
  const std::string name = failing_command(app);
  std::fprintf(stderr, "gaugehost%s%s: %s (see gaugehost help%s%s)\n", name.empty() ? "" : " ", name.c_str(),
               misuse(app, e, argc, name).c_str(), name.empty() ? "" : " ", name.c_str());
  return 2;
}

}  // namespace cli
