// gaugehost read: every needle's reading for one or many raw values of its
// source, each needle named by its place in the tree, its bitmap resource
// and its record address, so that a calibration curve is one call.
#include <bit>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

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

// --raw values in order; "-" stands for standard input, one value per line.
std::vector<std::string> raw_texts(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  bool stdin_used = false;
  for (const std::string& r : given) {
    if (r != "-") {
      out.push_back(r);
      continue;
    }
    if (stdin_used) throw cli::UsageError("--raw - may be given once");
    stdin_used = true;
    for (std::string line; std::getline(std::cin, line);) {
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos) continue;
      out.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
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
        std::vector<std::pair<std::string, std::uint64_t>> raws;
        for (const std::string& text : raw_texts(args->raws))
          raws.emplace_back(text, cli::parse_raw_bits(text, "--raw"));
        if (args->raws.empty()) raws.emplace_back("0", 0);  // --set alone: the other variables at 0
        panel::Host host(args->module.file, args->module.host_options());
        const model::Module module = model::read_module(host, args->module.file);
        panel::Session session(host, module);
        const auto sets = args->variables.set_values(session.needles());
        std::vector<Needle> needles;
        for (const panel::SessionNeedle& n : session.needles())
          needles.push_back({model::escape(module.gauges[n.gauge].name), n.place, n.resource, n.address});

        nlohmann::json readings = nlohmann::json::array();
        for (const auto& [text, bits] : raws) {
          nlohmann::json values = nlohmann::json::array();
          const std::vector<std::optional<double>> frame = session.frame({sets, bits}, false);
          for (std::size_t i = 0; i < needles.size(); ++i) {
            const Needle& n = needles[i];
            const double reading = frame[i].value();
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
        session.end();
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
