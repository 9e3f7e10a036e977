// gaugehost sweep: the engine spooling up and down, animated or as a sheet.
#include "host/render/sweep.h"
#include "host/cli/commands.h"
#include "host/output/atomic_file.h"
#include "host/render/gauge_renderer.h"
#include "host/render/png_still.h"

cli::Command cli::add_sweep(CLI::App& parent) {
  struct Args {
    cli::PictureArgs picture;
    bool sheet = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* app = cli::add_command(
      parent, "sweep", "animate the gauge from 0 to 110 % and back (or a contact sheet)",
      "Draw the gauge as the engine spools from 0 past the red limit to 110 % and back, as an animated PNG that "
      "loops forever.");
  args->picture.add_to(*app);
  app->add_flag("--sheet", args->sheet, "instead, a still contact sheet of 0, 10, ..., 110 %, each labelled");
  return {app, [args] {
            const std::string& out = args->picture.output_png();
            panel::Host host(args->picture.module.file, args->picture.module.host_options());
            const model::Module module = model::read_module(host, args->picture.module.file);
            panel::Session session(host, module);
            render::GaugeRenderer renderer(session, module, args->picture.scale);
            const std::vector<std::uint8_t> bytes = args->sheet
                                                        ? render::encode_png(render::render_contact_sheet(renderer))
                                                        : render::render_sweep(renderer);
            session.end();
            output::write_output(out, bytes, args->picture.module.file);
            return 0;
          }};
}
