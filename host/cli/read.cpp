// gaugehost read: every needle's reading for one raw value of its source.
#include <cstdio>

#include "host/cli/command_line.h"
#include "host/emu/gauge_view.h"
#include "module/layout.h"

namespace {

constexpr std::string_view usage =
    "usage: gaugehost read FILE --raw X [--base ADDR]\n"
    "\n"
    "Writes X into each needle's source variable, calls the needle's value\n"
    "routine and prints the reading it returns, one needle per line, as the\n"
    "shortest decimal that reads back exactly.\n"
    "\n"
    "  --raw X      the raw value: a decimal number (nan, inf, -inf accepted),\n"
    "               or a 64-bit pattern as 0x and up to 16 hex digits\n"
    "  --base ADDR  load address (default: the module's preferred base)\n";

}  // namespace

int cmd_read(int argc, char** argv) {
  const cli::Spec spec{"read", usage, {"--raw"}};
  return cli::run(spec, argc, argv, [](const cli::Args& args) {
    const auto raw = args.value("--raw");
    if (!raw) throw cli::UsageError("--raw X is required");
    const std::uint64_t bits = cli::parse_raw_bits(*raw, "--raw");
    emu::Host host(args.file, args.host_options());
    for (const emu::GaugeView& g : emu::read_gauges(host))
      for (const emu::ElementView& e : g.elements)
        if (e.kind == layout::element::kind_needle)
          std::printf("%s needle %u: %s\n", g.name.c_str(), e.resource,
                      cli::shortest(host.call_value_routine_bits(e.address, bits)).c_str());
    return 0;
  });
}
