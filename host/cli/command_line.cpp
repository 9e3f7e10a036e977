/*
 * Parses the command line of a subcommand described by a Spec and reads the numbers its options
 * take. run answers --help before any parsing, then parse builds Args (one positional file, a map
 * of option values and a list of flags) and passes it to the command's body. Every error comes out
 * of run as one stderr line and status 1; UsageError, thrown by parse and by the number readers,
 * adds "(see --help)".
 */
#include "host/cli/command_line.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>

namespace cli {

// Returns the value stored by parse, where a repeated option keeps its last value; nullopt if the
// option was never given.
std::optional<std::string> Args::value(const std::string& name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// A linear search; flags keeps repeats, so a flag given twice is found just the same.
bool Args::has_flag(std::string_view name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

// Reads only --base; without it the base stays at emu::Options' default.
emu::Options Args::host_options() const {
  emu::Options options;
  if (const auto base = value("--base")) options.base = parse_u32(*base, "--base");
  return options;
}

// A "0x" or "0X" prefix switches to radix 16; from_chars accepts no sign, so "-1" fails, and a
// value past 32 bits fails as out of range. Example: "0x1F" gives 31, while "12abc" fails because
// end stops before the text's end.
std::uint32_t parse_u32(std::string_view text, std::string_view what) {
  int radix = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    radix = 16;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  // text.empty() also catches a bare "0x", which is empty once its prefix is removed.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw UsageError(std::string(what) + " wants a 32-bit number (decimal or 0x hex), not \"" +
                     std::string(text) + "\"");
  return value;
}

// Hex text gives the 64-bit pattern as written; more than 64 bits' worth fails with out of range.
// Decimal text goes through from_chars for double (which takes "nan", "inf" and "-1e3" but not a
// leading '+') and returns that double's bits. Example: "1" gives the bits of 1.0.
std::uint64_t parse_raw_bits(std::string_view text, std::string_view what) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint64_t bits = 0;
    const auto [end, ec] = std::from_chars(first + 2, last, bits, 16);
    // size() > 2 rejects a bare "0x"; every failure falls through to the one throw below.
    if (text.size() > 2 && ec == std::errc() && end == last) return bits;
  } else {
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (!text.empty() && ec == std::errc() && end == last) return std::bit_cast<std::uint64_t>(value);
  }
  throw UsageError(std::string(what) + " wants a number (e.g. 15990, -1e3, nan, inf) or 0x and up to 16 hex digits, not \"" +
                   std::string(text) + "\"");
}

// to_chars with no format gives the shortest text that reads back exactly; 32 chars hold any
// double, so ec is not checked.
std::string shortest(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

namespace {

bool contains(const std::vector<std::string_view>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// argv[0] is skipped. --base and the Spec's value options take the next word verbatim, even one
// that begins with "--". A word that does not begin with "--", such as "-" or "-x", becomes the
// file. Example: "gauge.gau --base 0x1000" gives file "gauge.gau" and values["--base"] = "0x1000".
Args parse(const Spec& spec, int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--base" || contains(spec.value_options, arg)) {
      if (i + 1 == argc) throw UsageError(std::string(arg) + " needs a value");
      args.values[std::string(arg)] = argv[++i];
    } else if (contains(spec.flag_options, arg)) {
      args.flags.emplace_back(arg);
    } else if (arg.starts_with("--")) {
      throw UsageError("unknown option " + std::string(arg));
    } else if (args.file.empty()) {
      args.file = arg;
    } else {
      throw UsageError("unexpected argument \"" + std::string(arg) + "\"");
    }
  }
  if (args.file.empty()) throw UsageError("no gauge file given");
  return args;
}

// Messages are one line whatever their source.
std::string one_line(std::string text) {
  // Only '\n' is replaced; other characters stay as they are.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

// --help or -h anywhere, even as an option's value or after a bad option, prints the usage and
// returns 0 before parsing. Both kinds of exception end in status 1.
int run(const Spec& spec, int argc, char** argv, const std::function<int(const Args&)>& body) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fwrite(spec.usage.data(), 1, spec.usage.size(), stdout);
      return 0;
    }
  }
  try {
    return body(parse(spec, argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gaugehost %.*s: %s (see --help)\n", static_cast<int>(spec.name.size()),
                 spec.name.data(), one_line(e.what()).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gaugehost %.*s: %s\n", static_cast<int>(spec.name.size()), spec.name.data(),
                 one_line(e.what()).c_str());
  }
  // Reached only after an exception has been reported.
  return 1;
}

}  // namespace cli
