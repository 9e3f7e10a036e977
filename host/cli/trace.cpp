// gaugehost trace: one whole lifecycle, every service call on its own line.
#include <cstdio>

#include "host/cli/command_line.h"
#include "host/cli/record_names.h"
#include "host/emu/format.h"
#include "host/emu/gauge_view.h"
#include "module/host_services.h"
#include "module/layout.h"

namespace {

constexpr std::string_view usage =
    "usage: gaugehost trace FILE [--install-value V] [--generate-value V] [--image-field W] [--base ADDR]\n"
    "\n"
    "Loads FILE, then calls ModuleInit, each gauge's query, install, initialize,\n"
    "update, generate, draw and kill routines, ModuleDeinit, and unloads it.\n"
    "Prints each routine called and, below it, every host service it called:\n"
    "the service's name, then its arguments in hex, records named in brackets.\n"
    "\n"
    "  --install-value V   value passed to the install routine (default 0)\n"
    "  --generate-value V  value passed to the generate routine (default 0)\n"
    "  --image-field W     word the element-tree install leaves in the root element\n"
    "  --base ADDR         load address (default: the module's preferred base)\n";

// Records a service's arguments point to that the gauge tree does not reach.
std::string context_name(const emu::Host& host, const emu::ServiceCall& call, std::size_t arg) {
  switch (call.entry) {
    case host_entry::install_mouse_regions:
    case host_entry::register_mouse_regions:
    case host_entry::unregister_mouse_regions:
      if (arg == 0) return "mouse regions";
      break;
    case host_entry::prepare_host_variable:
      return "HostVariable " + std::to_string(host.read32(call.args[0] + layout::host_variable::id));
  }
  return {};
}

void print_call(const emu::Host& host, const cli::RecordNames& names, const emu::ServiceCall& call) {
  std::string line = "  " + std::string(call.name) + " ";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    line += " " + emu::hex(call.args[i]);
    std::string name = names(call.args[i]);
    if (name.empty()) name = context_name(host, call, i);
    if (!name.empty()) line += " (" + name + ")";
  }
  std::puts(line.c_str());
}

}  // namespace

int cmd_trace(int argc, char** argv) {
  const cli::Spec spec{"trace", usage, {"--install-value", "--generate-value", "--image-field"}};
  return cli::run(spec, argc, argv, [](const cli::Args& args) {
    emu::Options options = args.host_options();
    if (const auto w = args.value("--image-field")) options.image_field = cli::parse_u32(*w, "--image-field");
    const std::uint32_t install_value = cli::parse_u32(args.value("--install-value").value_or("0"), "--install-value");
    const std::uint32_t generate_value = cli::parse_u32(args.value("--generate-value").value_or("0"), "--generate-value");

    emu::Host host(args.file, options);
    const cli::RecordNames names(host);
    std::printf("load %s at %s\n", args.file.c_str(), emu::hex(host.base()).c_str());
    auto step = [&](const std::string& what, auto&& call) {
      std::puts(what.c_str());
      host.clear_calls();
      call();
      for (const emu::ServiceCall& c : host.calls()) print_call(host, names, c);
    };
    step("ModuleInit", [&] { host.call_module_init(); });
    namespace gh = layout::gauge_header;
    for (const emu::GaugeView& g : emu::read_gauges(host)) {
      const struct {
        const char* name;
        std::uint32_t offset;
        std::optional<std::uint32_t> value;
      } routines[] = {{"query", gh::query, {}},           {"install", gh::install, install_value},
                      {"initialize", gh::initialize, {}}, {"update", gh::update, {}},
                      {"generate", gh::generate, generate_value}, {"draw", gh::draw, {}},
                      {"kill", gh::kill, {}}};
      for (const auto& r : routines) {
        std::string title = g.name + " " + r.name;
        if (r.value) title += " " + emu::hex(*r.value);
        step(title, [&] { host.call_lifecycle(g.header, r.offset, r.value); });
      }
    }
    step("ModuleDeinit", [&] { host.call_module_deinit(); });
    host.unload();
    std::printf("the module wrote %llu bytes of its own image\n",
                static_cast<unsigned long long>(host.image_bytes_written()));
    std::puts("unload");
    return 0;
  });
}
