/*
 * Turns the shared command-line options into checked values. ModuleArgs registers the module
 * options on a CLI::App as raw strings, and after parsing, host_options runs require_regular_file,
 * bounded_options (which parses the budgets and sizes and sets the process-wide memory limit) and
 * fpu_state, then checks --base against the image size. Every parser here refuses bad text with a
 * UsageError that quotes the input through model::quoted. guarded runs a command body and turns
 * each std::exception into one stderr line, status 2 for a UsageError and 1 for the rest.
 */
#include "host/cli/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/cli/memory_limit.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/output/atomic_file.h"
#include "host/panel/finding_ids.h"

namespace cli {
namespace {

// Messages are one line whatever their source.
std::string one_line(std::string text) {
  // Only '\n' is replaced, so a multi-line what() still prints as one stderr line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A count of instructions: a whole number from 1, decimal, with an optional
// k, M or G (powers of 1000).
std::uint64_t parse_count(const std::string& text, std::string_view option) {
  std::uint64_t value = 0, unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    // The suffix is taken from the last character and is case-sensitive: "8M" gives digits "8" and
    // unit 1'000'000, so 8000000. "8K" keeps unit 1, from_chars stops at 'K', and the end check
    // refuses it.
    switch (digits.back()) {
      case 'k': unit = 1'000; break;
      case 'M': unit = 1'000'000; break;
      case 'G': unit = 1'000'000'000; break;
    }
    if (unit != 1) digits.remove_suffix(1);
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Checking value > UINT64_MAX / unit first proves value * unit cannot wrap. A bare "M" leaves
  // digits empty, and from_chars refuses a sign or leading space, so "-5" and " 5" fail too.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
      value > UINT64_MAX / unit)
    throw UsageError(std::string(option) + " wants a number of instructions from 1 (e.g. 8000000 or 8M), not " +
                     model::quoted(text));
  return value * unit;
}

// A size in bytes: a whole number from 1, with an optional K, M or G
// (powers of 1024), at most `most`.
std::uint64_t parse_size(const std::string& text, std::string_view option, std::uint64_t most) {
  std::uint64_t value = 0, unit = 1;
  std::string_view digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      // Unlike parse_count, the suffixes here are upper-case and binary: "512M" is 512 * 2^20 =
      // 536870912.
      case 'K': unit = 1u << 10; break;
      case 'M': unit = 1u << 20; break;
      case 'G': unit = 1u << 30; break;
    }
    if (unit != 1) digits.remove_suffix(1);
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
      value > UINT64_MAX / unit)
    throw UsageError(std::string(option) + " wants a size in bytes from 1 (e.g. 512M), not " + model::quoted(text));
  // This runs after the overflow check, so the product is exact. For example, --heap-limit 9M is
  // 9437184, past most_heap_bytes (8388608), and is refused.
  if (value * unit > most)
    throw UsageError(std::string(option) + " " + model::quoted(text) + " is past its most, " + std::to_string(most) +
                     " bytes");
  return value * unit;
}

}  // namespace

// The bounds are stored as strings and parsed only in bounded_options, so a malformed bound is a
// UsageError at run time, not a parser error.
void ModuleArgs::add_without_base(CLI::App& app) {
  app.add_option("FILE", file, "the gauge module (.gau)")->required();
  const std::string group = "Module options";
  app.add_option("--budget-call", budget_call,
                 "instructions one call into the module may run (default " + std::to_string(default_call_instructions) +
                     "; k, M, G allowed)")
      ->option_text("N")
      ->group(group);
  app.add_option("--budget-total", budget_total,
                 "instructions all calls of the command may run together, the host's work for the module included "
                 "(default " +
                     std::to_string(default_command_instructions) + ")")
      ->option_text("N")
      ->group(group);
  app.add_option("--heap-limit", heap_limit,
                 "bytes the module may hold on its heap (default " + std::to_string(default_heap_bytes >> 20) +
                     "M, at most " + std::to_string(most_heap_bytes >> 20) + "M; K, M, G allowed)")
      ->option_text("SIZE")
      ->group(group);
  app.add_option("--memory-limit", memory_limit,
                 "bytes the command may allocate for the module, its pictures, pages and tables together (default " +
                     std::to_string(default_memory_bytes >> 20) + "M)")
      ->option_text("SIZE")
      ->group(group);
}

void ModuleArgs::add_to(CLI::App& app) {
  add_without_base(app);
  app.add_option("--base", base, "load address (default: the module's preferred base)")
      ->option_text("ADDR")
      ->group("Module options");
  // add_fpu stores fpu_option, which fpu_state needs to tell whether --fpu was given. The group is
  // set afterwards through that pointer.
  add_fpu(app, "the x87 control word and MXCSR the host calls the module with: " + fpu_states_help() +
                   "; or CW[,MXCSR] as numbers (MXCSR 0x1f80 when left out). Default windows");
  fpu_option->group("Module options");
}

panel::Options ModuleArgs::bounded_options() const {
  panel::Options options;
  // An empty string means the option was not given, so its default applies.
  options.instruction_budget =
      budget_call.empty() ? default_call_instructions : parse_count(budget_call, "--budget-call");
  // A fresh CommandBudget is made on each call. Copies of these options share it through the
  // shared_ptr, so every host opened with them spends one total.
  options.command = std::make_shared<emu::CommandBudget>();
  options.command->instructions =
      budget_total.empty() ? default_command_instructions : parse_count(budget_total, "--budget-total");
  options.heap_bytes =
      heap_limit.empty() ? default_heap_bytes : parse_size(heap_limit, "--heap-limit", most_heap_bytes);
  // Calling this has a side effect: it sets the process-wide allocation limit. UINT64_MAX as the
  // most leaves only the overflow check in force.
  set_memory_limit(memory_limit.empty() ? default_memory_bytes
                                        : parse_size(memory_limit, "--memory-limit", UINT64_MAX));
  return options;
}

// This is a linear match of the code against four ids. An unknown code returns empty, and guarded
// then prints neither the code prefix nor a hint.
std::string raise_hint(std::string_view code) {
  const struct {
    const char* code;
    const char* option;
  } bounds[] = {{panel::id::instructions, "--budget-call N"},
                {panel::id::command_instructions, "--budget-total N"},
                {panel::id::heap, "--heap-limit SIZE"},
                {panel::id::host_memory, "--memory-limit SIZE"}};
  for (const auto& b : bounds)
    if (code == b.code) return std::string("raise it with ") + b.option;
  return {};
}

std::string fpu_states_help() {
  std::string text;
  for (const panel::FpuState& s : panel::named_fpu_states()) {
    char words[32];
    std::snprintf(words, sizeof words, "0x%04x,0x%04x", s.x87_control_word, s.mxcsr);
    // The entries are joined with ", ". The first entry gets no separator because text is still
    // empty.
    text += (text.empty() ? "" : ", ") + s.name + " (" + words + ": " + s.about + ")";
  }
  return text;
}

void ModuleArgs::add_fpu(CLI::App& app, const std::string& help) {
  fpu_option = app.add_option("--fpu", fpu, help)->option_text("NAME|CW[,MXCSR]");
}

panel::FpuState ModuleArgs::fpu_state() const {
  // fpu_option stays null for a command set up with add_without_base alone. That command, and one
  // where --fpu was not given, gets the windows state.
  if (!fpu_option || !fpu_option->count()) return panel::windows_fpu_state();
  try {
    return panel::parse_fpu_state(fpu);
  } catch (const std::invalid_argument& e) {
    // The parser's own reason is kept, with the quoted input added after it.
    throw UsageError(std::string(e.what()) + ", not " + model::quoted(fpu));
  }
}

CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& summary,
                      const std::string& footer) {
  CLI::App* app = parent.add_subcommand(name, summary);
  app->footer(footer);
  return app;
}

void PictureArgs::add_to(CLI::App& app) {
  module.add_to(app);
  app.add_option("--scale", scale, "draw N times larger, 1 to " + std::to_string(max_scale) + " (default 1)")
      ->option_text("N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // An empty return accepts the value. from_chars into int refuses "+2", "2.0" and
            // surrounding spaces.
            if (ec == std::errc() && end == text.data() + text.size() && n >= 1 && n <= max_scale) return "";
            // A text too long to show is quoted within bounds where the message is shown.
            const bool fits = model::clip(text, model::quote_limit).size() == text.size();
            return "must be a whole number from 1 to " + std::to_string(max_scale) + ", not " +
                   (fits ? "\"" + text + "\"" : text);
          },
          ""));
  app.add_option("-o,--output", output,
                 "where to write the PNG, or - for standard output; a file is replaced whole or not at all")
      ->option_text("OUT.png")
      ->required();
}

const std::string& checked_output_name(const std::string& output, std::string_view extension) {
  // Devices and FIFOs carry no extension; they are written through as they are.
  struct stat st {};
  // A name that cannot be stat'ed, such as a file yet to be made, counts as a plain file and must
  // carry the extension.
  const bool stream =
      output == "-" || (::stat(output.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)));
  // The size test refuses a name that is only the extension, such as ".png".
  if (!stream && !(output.size() > extension.size() && output.ends_with(extension)))
    throw UsageError("the output name must end in " + std::string(extension) + ", not " + model::quoted(output));
  ::output::check_destination(output);
  return output;
}

const std::string& PictureArgs::output_png() const { return checked_output_name(output, ".png"); }

void add_json_flag(CLI::App& app, bool& json) {
  app.add_flag("--json", json, "print one JSON document (its shape: json.md, see gaugehost(1))");
}

panel::Options ModuleArgs::host_options() const {
  // The file is checked before any bound is parsed or the memory limit is set.
  require_regular_file(file);
  panel::Options options = bounded_options();
  options.fpu = fpu_state();
  if (base.empty()) return options;
  options.base = parse_u32(base, "--base");
  // The base must be non-zero and 64 KiB-aligned. 0x400000 passes; 0x401000 is refused.
  if (*options.base == 0 || *options.base % 0x10000 != 0)
    throw UsageError("--base wants a non-zero multiple of 0x10000, not " + model::quoted(base));
  // Said here in the user's terms; the host would only see an overlap.
  const std::uint32_t size = pe::Image::from_file(file).image_size();
  // The sum is taken in 64 bits so it cannot wrap. Base 0xFFFF0000 with size 0x20000 gives
  // 0x1'0001'0000, which is past 4 GiB, so it is refused. The image is read only when --base is
  // given.
  if (std::uint64_t{*options.base} + size > 0x1'0000'0000ull)
    throw UsageError("--base " + emu::hex(*options.base) + ": the image (" + emu::hex(size) +
                     " bytes) would run past 4 GiB");
  return options;
}

void require_regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // Directories and FIFOs are named by kind before the general refusal.
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory, not a gauge module");
  if (S_ISFIFO(st.st_mode)) throw std::runtime_error(path + ": is a FIFO, not a gauge module file");
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": is not a regular file");
}

std::uint32_t parse_u32(std::string_view text, std::string_view what) {
  const std::string shown(text);
  int radix = 10;
  // "0x" alone leaves text empty and falls to the second refusal.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    radix = 16;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  // Out of range is reported before the trailing-character check. A negative number gives
  // invalid_argument and gets the general message.
  if (!text.empty() && ec == std::errc::result_out_of_range)
    throw UsageError(std::string(what) + " " + model::quoted(shown) + " is out of range (at most 0xffffffff)");
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw UsageError(std::string(what) + " wants a 32-bit number (decimal or 0x hex), not " + model::quoted(shown));
  return value;
}

// Hex gives the pattern as written. Decimal goes through std::bit_cast of the double, so "1" gives
// 0x3ff0000000000000, and from_chars also accepts nan and inf.
std::uint64_t parse_raw_bits(std::string_view text, std::string_view what) {
  const char* first = text.data();
  const char* last = first + text.size();
  std::errc error{};
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::uint64_t bits = 0;
    const auto [end, ec] = std::from_chars(first + 2, last, bits, 16);
    if (text.size() > 2 && ec == std::errc() && end == last) return bits;
    // The error is kept only when the whole text was consumed. "1e999" therefore gets the range
    // message, while "1e999x" gets the general one.
    if (end == last) error = ec;
  } else {
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (!text.empty() && ec == std::errc() && end == last) return std::bit_cast<std::uint64_t>(value);
    if (end == last) error = ec;
  }
  if (error == std::errc::result_out_of_range)
    throw UsageError(std::string(what) + " " + model::quoted(text) + " is out of range of a 64-bit double" +
                     " (write inf, or the bits as 0x and 16 hex digits)");
  throw UsageError(std::string(what) +
                   " wants a number (e.g. 15990, -1e3, nan, inf) or 0x and up to 16 hex digits, not " +
                   model::quoted(text));
}

// Catch order matters. MemoryLimitError derives from std::bad_alloc, and UsageError from
// std::runtime_error, so each must come before its base. Only UsageError returns 2; every other
// caught error falls through to return 1.
int guarded(std::string_view name, const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gaugehost %.*s: %s (see gaugehost help %.*s)\n", int(name.size()), name.data(),
                 model::escape(one_line(e.what())).c_str(), int(name.size()), name.data());
    return 2;
  } catch (const MemoryLimitError& e) {
    std::fprintf(stderr, "gaugehost %.*s: %s\n", int(name.size()), name.data(), e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "gaugehost %.*s: out of memory\n", int(name.size()), name.data());
  } catch (const emu::Error& e) {
    // A bound the user may raise is named by its id, and says how.
    const std::string hint = raise_hint(e.code);
    // The temporaries behind each c_str() live until the end of the full expression, so the
    // pointers stay valid for the fprintf.
    std::fprintf(stderr, "gaugehost %.*s: %s%s%s\n", int(name.size()), name.data(),
                 hint.empty() ? "" : (e.code + ": ").c_str(), model::escape(one_line(e.what())).c_str(),
                 hint.empty() ? "" : ("; " + hint).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gaugehost %.*s: %s\n", int(name.size()), name.data(),
                 model::escape(one_line(e.what())).c_str());
  }
  return 1;
}

std::string version_text() {
  std::string text = GAUGE_PROJECT_VERSION;
  // The macros are string literals joined at compile time. An empty describe leaves the project
  // version alone.
  if (std::string_view(GAUGE_GIT_DESCRIBE).size()) text += " (git " GAUGE_GIT_DESCRIBE ")";
  return text;
}

}  // namespace cli
