// gaugehost render: one still of the gauge at one reading.
#include <bit>

#include "host/cli/command_line.h"
#include "preview/atomic_file.h"
#include "preview/cli_options.h"
#include "preview/gauge_renderer.h"
#include "preview/png_still.h"

namespace {

constexpr std::string_view kUsage =
    "usage: gaugehost render FILE (--raw X | --percent P) [--scale N] [--base ADDR] -o OUT.png\n"
    "\n"
    "Draws the gauge as the panel host does, with host variable 135 set to one value,\n"
    "and writes it as a PNG with transparency.\n"
    "\n"
    "  --raw X      the variable's raw value, 16384 = 100 %: a decimal number (nan,\n"
    "               inf, -inf are passed on) or a 64-bit pattern as 0x and hex digits\n"
    "  --percent P  the same as a percentage\n"
    "  --scale N    draw N times larger, 1 to 8 (default 1)\n"
    "  --base ADDR  load the module at this address instead of its preferred base\n"
    "  -o OUT.png   where to write; the file is replaced whole or not at all\n";

// Options that take a value; --raw and --percent exclude each other, which is checked below.
const cli::Spec kSpec{"render", kUsage, {"--raw", "--percent", "--scale", "-o"}};

}  // namespace

int cmd_render(int argc, char** argv) {
  return cli::run(kSpec, argc, argv, [](const cli::Args& args) {
    const auto raw = args.value("--raw"), percent = args.value("--percent");
    // Rejects both options given together, and neither given.
    if (raw.has_value() == percent.has_value())
      throw cli::UsageError("give exactly one of --raw and --percent");
    // The raw value goes to the module bit for bit, as the simulator writes it.
    const double value =
        raw ? std::bit_cast<double>(cli::parse_raw_bits(*raw, "--raw"))
            : preview::raw_from_percent(std::bit_cast<double>(cli::parse_raw_bits(*percent, "--percent")));
    // Both options are read before the module loads, so a bad scale or output name fails without
    // any emulation.
    const int scale = preview::scale_option(args);
    const std::string out = preview::output_option(args);

    emu::Host host(args.file, args.host_options());
    preview::GaugeRenderer renderer(host, scale);
    // The frame goes through straight-alpha RGBA, then PNG bytes, then the atomic writer, so a
    // failed render leaves any existing output untouched.
    preview::write_file_atomically(out, preview::encode_png(preview::to_rgba(renderer.render(value))));
    return 0;
  });
}
