// What gaugehost says when its command line cannot be parsed: one line on
// standard error naming the slip and the help to read.
#pragma once
#include <CLI/CLI.hpp>

namespace cli {

// An unknown first word, said before the parser would guess at it: true
// when refused (status 2).
bool refuse_unknown_command(CLI::App& app, int argc, char** argv);
// The parser's error as gaugehost's line; --help and --version print what
// they print. Returns the exit status.
int parse_error(CLI::App& app, const CLI::ParseError& e, int argc);

}  // namespace cli
