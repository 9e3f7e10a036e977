// What every gaugehost command shares: the module file and --base, number
// parsing with clear refusals, and running a command so that any failure is
// one line on stderr (status 1 at run time, 2 for a usage error).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "host/panel/host.h"

namespace cli {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A subcommand as main() sees it: registered on the parser, run after parsing.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

// The bounds every command that runs module code keeps to, by default
// about 10 s of one core and 1 GB of memory whatever the module (the
// figures behind them: docs/limits.md).
inline constexpr std::uint64_t default_call_instructions = 8'000'000;
inline constexpr std::uint64_t default_command_instructions = 400'000'000;
inline constexpr std::uint64_t default_heap_bytes = 4u << 20;
inline constexpr std::uint64_t most_heap_bytes = 8u << 20;  // the heap's address space
inline constexpr std::uint64_t default_memory_bytes = 768u << 20;

// The module options, which every command that runs module code shares: the
// module file (positional), --base ADDR, --fpu STATE and the bounds
// (--budget-call, --budget-total, --heap-limit, --memory-limit).
struct ModuleArgs {
  std::string file;
  std::string base;
  std::string fpu;
  CLI::Option* fpu_option = nullptr;
  std::string budget_call, budget_total, heap_limit, memory_limit;  // as given; empty for the default
  // FILE, --base, --fpu and the bounds.
  void add_to(CLI::App& app);
  // FILE and the bounds, for a command that chooses its own bases (and states).
  void add_without_base(CLI::App& app);
  // --fpu alone, for a command that takes it in its own sense (`help`).
  void add_fpu(CLI::App& app, const std::string& help);
  // The state --fpu names; the reference state when it is not given.
  panel::FpuState fpu_state() const;
  // Host options for the file, after checking that it is a regular file and
  // that the image fits below 4 GiB at the chosen base, with the --fpu
  // state loaded before every call. The host does not
  // attach: the command's panel::Session does, as the first step of its
  // conversation with the module.
  panel::Options host_options() const;
  // The bounds alone, the instruction budget one for the whole command
  // (every host opened with them shares it); sets the command's memory
  // limit (memory_limit.h) as it goes.
  panel::Options bounded_options() const;
};

// The option that raises the bound an error or finding `code` names, with
// how to: e.g. "raise it with --budget-call N"; empty for other codes.
std::string raise_hint(std::string_view code);

// A picture command's options: FILE, --base, --scale N and -o OUT.png
// (required; "-" for standard output).
inline constexpr int max_scale = 8;
struct PictureArgs {
  ModuleArgs module;
  int scale = 1;
  std::string output;
  void add_to(CLI::App& app);
  // The output name, checked: a file written is always named .png (a device,
  // a FIFO or - for standard output may be named anything).
  const std::string& output_png() const;
};

// Each named floating-point state with its numbers and what sets it, for help.
std::string fpu_states_help();

// An output name checked against the format written: a file must be named
// with `extension` (".png"); a device, a FIFO or - may be named anything.
const std::string& checked_output_name(const std::string& output, std::string_view extension);

// Registers a command on the parser: its name, its one-line summary (in
// `gaugehost --help`) and the paragraph shown under its options.
CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& summary, const std::string& footer);

// --json: one JSON document on stdout instead of text.
void add_json_flag(CLI::App& app, bool& json);

// A 32-bit word: decimal, or hexadecimal with 0x.
std::uint32_t parse_u32(std::string_view text, std::string_view what);

// A raw host value as the bits of a double: a decimal number (nan and inf
// accepted), or any 64-bit pattern written as 0x followed by hex digits.
std::uint64_t parse_raw_bits(std::string_view text, std::string_view what);

// Throws unless `path` names a regular file (a directory or a FIFO is
// refused by name, before anything reads it).
void require_regular_file(const std::string& path);

// Runs `body` for the command `name`; exceptions become one line on stderr.
int guarded(std::string_view name, const std::function<int()>& body);

// The tools' version: the project's, and the git description of the
// checkout it was built from, when there was one.
std::string version_text();

}  // namespace cli
