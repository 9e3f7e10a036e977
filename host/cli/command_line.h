// What every gaugehost subcommand shares: argument parsing, number parsing,
// and running a command so that any failure is one line on stderr and exit 1.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/emu/host.h"

namespace cli {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Args {
  std::string file;                           // the one positional argument
  std::map<std::string, std::string> values;  // "--name" -> value
  std::vector<std::string> flags;             // value-less options given, e.g. "--sheet"

  std::optional<std::string> value(const std::string& name) const;
  bool has_flag(std::string_view name) const;
  // Options for emu::Host: --base ADDR.
  emu::Options host_options() const;
};

// A subcommand's description: its usage text (shown by --help) and which
// options take a value; --base is always accepted, --help always answered.
struct Spec {
  std::string_view name;
  std::string_view usage;  // full help text, several lines
  std::vector<std::string_view> value_options;
  std::vector<std::string_view> flag_options = {};
};

// Parses argv (argv[0] is the subcommand), prints help or runs `body`;
// exceptions become "gaugehost NAME: message" on stderr and status 1.
int run(const Spec& spec, int argc, char** argv, const std::function<int(const Args&)>& body);

// A 32-bit word: decimal, or hexadecimal with 0x.
std::uint32_t parse_u32(std::string_view text, std::string_view what);

// A raw host value as the bits of a double: a decimal number (nan and inf
// accepted), or any 64-bit pattern written as 0x followed by hex digits.
std::uint64_t parse_raw_bits(std::string_view text, std::string_view what);

// The shortest decimal text that reads back as exactly this double.
std::string shortest(double value);

}  // namespace cli
