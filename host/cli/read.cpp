// gaugehost read: every needle's reading for one or many raw values of its
// source, each needle named by its place in the tree, its bitmap resource
// and its record address, so that a calibration curve is one call.
#include <bit>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/variable_options.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/model/number_text.h"
#include "host/panel/session.h"
#include "host/report/module_views.h"

namespace {

struct Needle {
  std::string gauge, place;
  std::uint32_t resource, address;
};

struct Raw {
  std::string text;
  std::uint64_t bits;
};

// A line of standard input longer than this is no raw value (the longest
// plain decimal a double needs is under 800 characters).
constexpr std::size_t max_line = 4096;

// The --raw values in order, one at a time: the command line's are parsed
// before any module code runs, and "-" reads standard input one line per
// value as the values are needed, so that any number of them runs in the
// same memory.
class RawValues {
 public:
  explicit RawValues(const std::vector<std::string>& given) {
    for (const std::string& r : given) {
      if (r == "-" && stdin_at_) throw cli::UsageError("--raw - may be given once");
      if (r == "-") stdin_at_ = given_.size();
      given_.push_back({r, r == "-" ? 0 : cli::parse_raw_bits(r, "--raw")});
    }
  }

  std::optional<Raw> next() {
    while (next_ < given_.size()) {
      if (stdin_at_ != next_) return given_[next_++];
      if (std::optional<Raw> line = next_line()) return line;
      ++next_;
    }
    return std::nullopt;
  }

 private:
  // The next line of standard input that is not blank, trimmed; nullopt at
  // its end.
  std::optional<Raw> next_line() {
    std::string line;
    for (int c; (c = getc_unlocked(stdin)) != EOF || !line.empty();) {
      if (c != '\n' && c != EOF) {
        if (line.size() == max_line) refuse_long_line(line);
        line.push_back(static_cast<char>(c));
        continue;
      }
      const auto first = line.find_first_not_of(" \t\r");
      if (first != std::string::npos) {
        std::string text = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        const std::uint64_t bits = cli::parse_raw_bits(text, "--raw");
        return Raw{std::move(text), bits};
      }
      line.clear();
      if (c == EOF) break;
    }
    return std::nullopt;
  }

  // A line too long to be a value: the rest is read (and dropped) only to
  // count it, and the refusal quotes its start, with its length.
  [[noreturn]] static void refuse_long_line(const std::string& start) {
    std::size_t length = start.size() + 1;  // the byte that overflowed it
    for (int c; (c = getc_unlocked(stdin)) != EOF && c != '\n';) ++length;
    const std::string_view shown = model::clip(start, model::quote_limit - 3);
    throw cli::UsageError("--raw: a line of standard input is longer than " + std::to_string(max_line) + " bytes: \"" +
                          std::string(shown) + "...\" (" + std::to_string(length) + " bytes)");
  }

  std::vector<Raw> given_;
  std::optional<std::size_t> stdin_at_;
  std::size_t next_ = 0;
};

std::string bits_hex(std::uint64_t bits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// json.md's read document, written as it goes: the document with no raws,
// then each raw's entry as it is read, laid out as one dump of the whole
// document would be.
class JsonDocument {
 public:
  explicit JsonDocument(nlohmann::json head) {
    head["raws"] = nlohmann::json::array();
    const std::string text = dump(head);
    const auto empty = text.rfind("[]");
    std::fwrite(text.data(), 1, empty + 1, stdout);
    end_ = text.substr(empty + 1);
  }
  void add(const nlohmann::json& raw) {
    std::string text = (count_++ ? ",\n" : "\n") + dump(raw);
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5) text.insert(at + 1, "    ");
    std::fputs(text.c_str(), stdout);
  }
  void finish() {
    if (count_) std::fputs("\n  ", stdout);
    std::fputs(end_.c_str(), stdout);
    std::fputc('\n', stdout);
  }

 private:
  static std::string dump(const nlohmann::json& j) {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string end_;
  std::size_t count_ = 0;
};

}  // namespace

cli::Command cli::add_read(CLI::App& parent) {
  struct Args {
    cli::ModuleArgs module;
    cli::VariableArgs variables;
    std::vector<std::string> raws;
    bool json = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* app = cli::add_command(
      parent, "read", "each needle's reading for one or many raw values",
      "Open the module as the panel host does (DLL entry, ModuleInit, each gauge's query, install and "
      "initialize); for each raw value, call each gauge's update and generate, write the value into each "
      "needle's own source variable (or the --set value of a variable it names), call the needle's value routine and "
      "print the reading it returns, as the "
      "shortest decimal that reads back exactly; end with each gauge's kill, ModuleDeinit and the DLL entry.");
  args->module.add_to(*app);
  app->add_option("--raw", args->raws,
                  "a raw value for each needle's own variable: a decimal number (nan, inf, -inf accepted) or a 64-bit "
                  "pattern as 0x and up to 16 hex digits; repeat it for several, or give - to read one per line from "
                  "standard input")
      ->option_text("X")
      ->allow_extra_args(false);
  args->variables.add_set(*app);
  cli::add_json_flag(*app, args->json);
  return {
      app, [args] {
        if (args->raws.empty() && args->variables.sets.empty()) throw cli::UsageError("give --raw or --set");
        // --set alone: one reading, the other variables at 0.
        RawValues values(args->raws.empty() ? std::vector<std::string>{"0"} : args->raws);
        panel::Host host(args->module.file, args->module.host_options());
        const model::Module module = model::read_module(host, args->module.file);
        panel::Session session(host, module);
        const auto sets = args->variables.set_values(session.needles());
        std::vector<Needle> needles;
        for (const panel::SessionNeedle& n : session.needles())
          needles.push_back({model::escape(module.gauges[n.gauge].name), n.place, n.resource, n.address});

        std::optional<JsonDocument> json;
        std::vector<std::string> names;  // text output: each needle's line up to its reading
        if (args->json) {
          nlohmann::json list = nlohmann::json::array();
          for (const Needle& n : needles)
            list.push_back({{"gauge", n.gauge}, {"place", n.place}, {"resource", n.resource}, {"address", n.address}});
          json.emplace(
              nlohmann::json{{"file", model::escape(args->module.file)}, {"base", host.base()}, {"needles", list}});
        }
        for (const Needle& n : needles)
          names.push_back(n.gauge + " needle " + std::to_string(n.resource) + " (tree " + n.place + ", record " +
                          emu::hex(n.address) + "): ");

        // One value ahead: the text output names each value when there is more than one.
        std::optional<Raw> raw = values.next(), ahead = raw ? values.next() : std::nullopt;
        const bool named = ahead.has_value();
        for (; raw; raw = std::move(ahead), ahead = raw ? values.next() : std::nullopt) {
          const std::vector<std::optional<double>> frame = session.frame({sets, raw->bits}, false);
          if (json) {
            nlohmann::json readings = nlohmann::json::array();
            for (const std::optional<double>& r : frame) readings.push_back(report::number_json(r.value()));
            json->add({{"raw", model::escape(raw->text)},
                       {"raw_bits", bits_hex(raw->bits)},
                       {"raw_value", report::number_json(std::bit_cast<double>(raw->bits))},
                       {"readings", readings}});
            continue;
          }
          const std::string prefix = named ? "raw " + model::escape(raw->text) + ": " : std::string();
          for (std::size_t i = 0; i < needles.size(); ++i) {
            std::fputs(prefix.c_str(), stdout);
            std::fputs(names[i].c_str(), stdout);
            std::fputs(model::shortest(frame[i].value()).c_str(), stdout);
            std::fputc('\n', stdout);
          }
        }
        session.end();
        if (json) json->finish();
        return 0;
      }};
}
