// gaugehost sweep: the engine spooling up and down, animated or as a sheet.
#include "host/cli/command_line.h"
#include "preview/atomic_file.h"
#include "preview/cli_options.h"
#include "preview/gauge_renderer.h"
#include "preview/png_still.h"
#include "preview/sweep.h"

cli::Command add_sweep(CLI::App& parent) {
  struct Args {
    preview::PictureArgs picture;
    bool sheet = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* app = parent.add_subcommand("sweep", "animate the gauge from 0 to 110 % and back (or a contact sheet)");
  app->footer(
      "Draw the gauge as the engine spools from 0 past the red limit to 110 % and back, as an animated PNG that "
      "loops forever.");
  args->picture.add_to(*app);
  app->add_flag("--sheet", args->sheet, "instead, a still contact sheet of 0, 10, ..., 110 %, each labelled");
  return {app, [args] {
            const std::string& out = args->picture.output_png();
            emu::Host host(args->picture.module.file, args->picture.module.host_options());
            preview::GaugeRenderer renderer(host, args->picture.scale);
            const std::vector<std::uint8_t> bytes = args->sheet
                                                        ? preview::encode_png(preview::render_contact_sheet(renderer))
                                                        : preview::render_sweep(renderer);
            preview::write_output(out, bytes, args->picture.module.file);
            return 0;
          }};
}
