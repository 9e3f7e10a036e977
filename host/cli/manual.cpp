// gaugehost __manual: the manual page, gaugehost(1), in roff. Every command,
// option and output file comes from the parser's own definitions, so the
// page cannot drift from the command line; the build writes it
// (host/cli/CMakeLists.txt). Hidden from the help.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/cli/commands.h"

namespace {

// Text as roff reads it: backslashes and dashes escaped (a dash stays one a
// reader can copy), and no line that starts with a control character.
std::string roff(std::string_view text) {
  // A line starting with '.' or '\'' would be read as a roff request; the zero-width "\&" in front
  // keeps it text. Example: "-o" comes out as "\-o" and "a\b" as "a\eb".
  std::string out = text.starts_with('.') || text.starts_with('\'') ? "\\&" : "";
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// Each is escaped first, then wrapped in a font change that ends back in roman (\fR).
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

// "-o, --output OUT.png", each name in bold, the value in italics.
std::string option_heading(const CLI::Option& opt) {
  // Short names come first, then long names, separated by commas. A positional, which has no
  // names, shows only its name in italics, and a flag gets no value text. Example: -o and --output
  // with option text OUT.png give "\fB\-o\fR, \fB\-\-output\fR \fIOUT.png\fR".
  std::string names;
  for (const std::string& s : opt.get_snames()) names += (names.empty() ? "" : ", ") + bold("-" + s);
  for (const std::string& l : opt.get_lnames()) names += (names.empty() ? "" : ", ") + bold("--" + l);
  if (names.empty()) return italic(opt.get_name(true, false));
  if (cli::takes_value(opt)) names += " " + italic(opt.get_option_text());
  return names;
}

// Every command has --help, so the synopsis and the option lists leave it out.
bool is_help_flag(const CLI::Option& opt) { return opt.get_name() == "--help"; }

// One line, unbreakable inside each bracket: the options (required ones
// bare), then the positionals.
std::string synopsis(const CLI::App& command) {
  // Options join the line in the order they were added, positionals are gathered apart and put
  // last, and each word that is not required goes in brackets.
  std::string line = bold("gaugehost " + command.get_name());
  std::string positionals;
  for (const CLI::Option* opt : command.get_options()) {
    if (!cli::listed(*opt) || is_help_flag(*opt)) continue;
    const bool positional = !opt->nonpositional();
    // A long name is preferred; the first short name is used only when there is no long one.
    std::string word = positional ? italic(opt->get_name(true, false))
                                  : bold(opt->get_lnames().empty() ? "-" + opt->get_snames().front()
                                                                   : "--" + opt->get_lnames().front());
    if (!positional && cli::takes_value(*opt)) word += "\\ " + italic(opt->get_option_text());
    if (!opt->get_required()) word = "[" + word + "]";
    (positional ? positionals : line) += " " + word;
  }
  return line + positionals;
}

void paragraph(std::string_view text) {
  // Empty text prints nothing, not an empty .PP.
  if (!text.empty()) std::printf(".PP\n%s\n", roff(text).c_str());
}

void command_section(const CLI::App& command) {
  std::printf(".SS %s\n", command.get_name().c_str());
  std::printf("%s\n", synopsis(command).c_str());
  std::string summary = command.get_description();
  // The one-line description is capitalised and given a full stop: "report every fault …" becomes
  // "Report every fault ….".
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  paragraph(summary + ".");
  // An empty footer prints nothing, by way of paragraph.
  paragraph(command.get_footer());
  for (const CLI::Option* opt : command.get_options()) {
    // Each listed option becomes a .TP entry: its heading, then its description.
    if (!cli::listed(*opt) || is_help_flag(*opt)) continue;
    std::printf(".TP\n%s\n%s\n", option_heading(*opt).c_str(), roff(opt->get_description()).c_str());
  }
}

// The examples: each line a command a gauge maker runs on their own module,
// my_gauge.gau (the tests run every one of them).
constexpr std::pair<std::string_view, std::string_view> examples[] = {
    {"Everything the host learns from the module, then its whole lifecycle with every service call:",
     "gaugehost inspect my_gauge.gau\ngaugehost trace my_gauge.gau"},
    {"Every fault of the module; in a CI job, the exit status fails the job on errors, and the JSON report "
     "keeps the findings:",
     "gaugehost check my_gauge.gau\ngaugehost check --json my_gauge.gau > findings.json"},
    {"Each needle's reading for two raw values, then for a whole range of them read from standard input:",
     "gaugehost read my_gauge.gau --raw 15990 --raw nan\nseq 0 1024 16384 | gaugehost read my_gauge.gau --raw -"},
    {"The gauge at 97.6 % (of 16384, for a variable where that is 100 %), twice its size; its variable 135 "
     "swept from 0 to 18022.4 as an animated PNG; the interactive page:",
     "gaugehost render my_gauge.gau --percent 97.6 --scale 2 -o big.png\n"
     "gaugehost sweep my_gauge.gau --range 135=0:18022.4 -o sweep.png\n"
     "gaugehost page my_gauge.gau --range 135=0:18022.4 -o gauge.html"},
    {"The module loaded elsewhere than at its preferred base:", "gaugehost trace --base 0x20000000 my_gauge.gau"},
};

void name_and_synopsis(const CLI::App& root) {
  // GAUGE_PROJECT_VERSION is a macro from the build; the date field is left empty.
  std::printf(".TH GAUGEHOST 1 \"\" \"gaugehost %s\" \"User Commands\"\n", GAUGE_PROJECT_VERSION);
  // The help's sentence as a manual page's name line: lower case, no full stop.
  std::string name_line = root.get_description();
  // Example: "Loads a gauge module … draws it." becomes "loads a gauge module … draws it".
  name_line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name_line[0])));
  if (name_line.ends_with('.')) name_line.pop_back();
  std::printf(".SH NAME\ngaugehost \\- %s\n", roff(name_line).c_str());
  std::printf(
      ".SH SYNOPSIS\n%s \\fIcommand\\fR [\\fIoptions\\fR] \\fIFILE\\fR\n.br\n%s [\\fIcommand\\fR]\n"
      ".br\n%s\n",
      bold("gaugehost").c_str(), bold("gaugehost help").c_str(), bold("gaugehost --version").c_str());
  std::printf(".SH DESCRIPTION\n");
  paragraph(
      "gaugehost loads a panel gauge module, a 32-bit Windows DLL, into an i386 emulator and drives it as "
      "the simulator's panel host would: its DLL entry, ModuleInit and ModuleDeinit, each gauge's "
      "lifecycle routines and its needles' value routines. The module's code runs as a Windows user-mode "
      "process would, under instruction and size budgets: anything it does that Windows would refuse, or "
      "that passes a budget, ends the command with one line naming it (check lists it as a finding "
      "instead). Text that comes from the module is shown escaped.");
  paragraph(
      "Options may come before or after FILE. A FILE whose name begins with a dash goes after --, which "
      "ends the options.");
}

// Commands appear in the order they were added to the parser, with hidden ones skipped; the root's
// listed options follow.
void commands_and_options(const CLI::App& root) {
  std::printf(".SH COMMANDS\n");
  for (const CLI::App* sub : root.get_subcommands({}))
    if (cli::listed(*sub)) command_section(*sub);
  std::printf(".SH OPTIONS\nThese stand before the command, or, for --help, after it too.\n");
  for (const CLI::Option* opt : root.get_options())
    if (cli::listed(*opt))
      std::printf(".TP\n%s\n%s\n", option_heading(*opt).c_str(), roff(opt->get_description()).c_str());
}

void exit_status_files_and_examples(const CLI::App& root) {
  std::printf(
      ".SH EXIT STATUS\n.TP\n0\nThe command did what was asked; for check: it found no error.\n"
      ".TP\n1\nThe command failed: the file cannot be read or is not a gauge module, the module's "
      "code did something Windows would refuse or passed a budget, or an output could not be "
      "written; for check: it found errors. One line on standard error says what.\n"
      ".TP\n2\nMisuse: an unknown command or option, a missing or malformed value. One line on "
      "standard error says what, and which help to read.\n");
  std::printf(".SH FILES\ngaugehost writes only the files named on its command line:\n");
  // Options of hidden commands are visited too, but the listed(*sub) test skips them; only option
  // texts beginning with "OUT." count as output files.
  for (const CLI::App* sub : root.get_subcommands({}))
    for (const CLI::Option* opt : sub->get_options())
      if (cli::listed(*sub) && opt->get_option_text().starts_with("OUT."))
        std::printf(".TP\n%s %s\n%s\n", bold("gaugehost " + sub->get_name()).c_str(), option_heading(*opt).c_str(),
                    roff(opt->get_description()).c_str());
  paragraph(
      "A file appears whole or not at all: it is written beside its final name, then renamed. A symbolic "
      "link is followed, never replaced, and the module being read is never written over.");
  std::printf(".TP\n%s\nThe JSON documents' shapes, under the prefix gaugehost is installed in.\n",
              italic("share/doc/gaugehost/json.md").c_str());
  std::printf(".SH EXAMPLES\n");
  // Each description is a paragraph, and its commands go in an indented example block, one command
  // a line as in the table, with their dashes escaped.
  for (const auto& [text, lines] : examples) {
    paragraph(text);
    std::printf(".PP\n.RS\n.EX\n%s\n.EE\n.RE\n", roff(lines).c_str());
  }
}

}  // namespace

// Hidden by its empty group. The three parts print in this order because .TH and NAME must open
// the page.
cli::Command cli::add_manual(CLI::App& root) {
  CLI::App* app = root.add_subcommand("__manual")->group("");
  return {app, [&root] {
            name_and_synopsis(root);
            commands_and_options(root);
            exit_status_files_and_examples(root);
            return 0;
          }};
}
