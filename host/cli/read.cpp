// gaugehost read: every needle's reading for one or many raw values of its
// source, each needle named by its place in the tree, its bitmap resource
// and its record address, so that a calibration curve is one call.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/model/number_text.h"
#include "host/report/module_views.h"

namespace {

struct Needle {
  std::string gauge, place;
  std::uint32_t resource, address;
};

// --raw values in order, each parsed into its bits; "-" stands for standard
// input, one value per line. Each is parsed as it comes, so that a bad line
// (of any length) is refused before the next is read.
std::vector<std::pair<std::string, std::uint64_t>> raw_values(const std::vector<std::string>& given) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  const auto add = [&](std::string_view text) { out.emplace_back(text, cli::parse_raw_bits(text, "--raw")); };
  bool stdin_used = false;
  for (const std::string& r : given) {
    if (r != "-") {
      add(r);
      continue;
    }
    if (stdin_used) throw cli::UsageError("--raw - may be given once");
    stdin_used = true;
    char* line = nullptr;
    std::size_t capacity = 0;
    const std::unique_ptr<char*, void (*)(char**)> release(&line, [](char** l) { std::free(*l); });
    for (ssize_t n; (n = ::getline(&line, &capacity, stdin)) >= 0;) {
      const std::string_view text(line, std::size_t(n));
      const auto first = text.find_first_not_of(" \t\r\n");
      if (first == std::string_view::npos) continue;
      add(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
    }
  }
  return out;
}

std::string bits_hex(std::uint64_t bits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(bits));
  return text;
}

}  // namespace

cli::Command cli::add_read(CLI::App& parent) {
  struct Args {
    cli::ModuleArgs module;
    std::vector<std::string> raws;
    bool json = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* app = cli::add_command(
      parent, "read", "each needle's reading for one or many raw values",
      "Write each raw value into every needle's source variable, call the needle's value routine and print the "
      "reading it returns, as the shortest decimal that reads back exactly.");
  args->module.add_to(*app);
  app->add_option("--raw", args->raws,
                  "a raw value: a decimal number (nan, inf, -inf accepted) or a 64-bit pattern as 0x and up to 16 hex "
                  "digits; repeat it for several, or give - to read one per line from standard input")
      ->option_text("X")
      ->required()
      ->allow_extra_args(false);
  cli::add_json_flag(*app, args->json);
  return {
      app, [args] {
        const std::vector<std::pair<std::string, std::uint64_t>> raws = raw_values(args->raws);
        panel::Host host(args->module.file, args->module.host_options());
        const model::Module module = model::read_module(host, args->module.file);
        std::vector<Needle> needles;
        for (const model::Gauge& g : module.gauges)
          for (const model::Element& e : g.elements)
            if (e.is_needle()) needles.push_back({model::escape(g.name), e.place, e.resource, e.address});

        nlohmann::json readings = nlohmann::json::array();
        for (const auto& [text, bits] : raws) {
          nlohmann::json values = nlohmann::json::array();
          for (const Needle& n : needles) {
            const double reading = host.call_value_routine_bits(n.address, bits);
            values.push_back(report::number_json(reading));
            if (args->json) continue;
            std::printf("%s%s%s needle %u (tree %s, record %s): %s\n", raws.size() > 1 ? "raw " : "",
                        raws.size() > 1 ? (model::escape(text) + ": ").c_str() : "", n.gauge.c_str(), n.resource,
                        n.place.c_str(), emu::hex(n.address).c_str(), model::shortest(reading).c_str());
          }
          readings.push_back({{"raw", model::escape(text)},
                              {"raw_bits", bits_hex(bits)},
                              {"raw_value", report::number_json(std::bit_cast<double>(bits))},
                              {"readings", values}});
        }
        if (args->json) {
          nlohmann::json list = nlohmann::json::array();
          for (const Needle& n : needles)
            list.push_back({{"gauge", n.gauge}, {"place", n.place}, {"resource", n.resource}, {"address", n.address}});
          cli::print_json({{"file", model::escape(args->module.file)},
                           {"base", host.base()},
                           {"needles", list},
                           {"raws", readings}});
        }
        return 0;
      }};
}
