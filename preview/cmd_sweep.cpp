// gaugehost sweep: the engine spooling up and down, animated or as a sheet.
#include "host/cli/command_line.h"
#include "preview/atomic_file.h"
#include "preview/cli_options.h"
#include "preview/gauge_renderer.h"
#include "preview/png_still.h"
#include "preview/sweep.h"

namespace {

constexpr std::string_view kUsage =
    "usage: gaugehost sweep FILE [--sheet] [--scale N] [--base ADDR] -o OUT.png\n"
    "\n"
    "Draws the gauge as the engine spools from 0 past the red limit to 110 % and\n"
    "back, as an animated PNG that loops forever.\n"
    "\n"
    "  --sheet      instead, a still contact sheet of 0, 10, ..., 110 %, each labelled\n"
    "  --scale N    draw N times larger, 1 to 8 (default 1)\n"
    "  --base ADDR  load the module at this address instead of its preferred base\n"
    "  -o OUT.png   where to write; the file is replaced whole or not at all\n";

// --scale and -o take values; --sheet is a flag that takes none.
const cli::Spec kSpec{"sweep", kUsage, {"--scale", "-o"}, {"--sheet"}};

}  // namespace

int cmd_sweep(int argc, char** argv) {
  return cli::run(kSpec, argc, argv, [](const cli::Args& args) {
    const int scale = preview::scale_option(args);
    const std::string out = preview::output_option(args);

    emu::Host host(args.file, args.host_options());
    preview::GaugeRenderer renderer(host, scale);
    // The sheet is one still image encoded with encode_png; otherwise render_sweep returns the
    // finished animated PNG bytes itself.
    const std::vector<std::uint8_t> bytes =
        args.has_flag("--sheet") ? preview::encode_png(preview::render_contact_sheet(renderer))
                                 : preview::render_sweep(renderer);
    // Both forms end in the same atomic write, so the output is replaced whole or not at all.
    preview::write_file_atomically(out, bytes);
    return 0;
  });
}
