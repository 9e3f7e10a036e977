// gaugehost render: one still of the gauge at one reading.
#include <bit>

#include "host/cli/commands.h"
#include "host/output/atomic_file.h"
#include "host/render/gauge_renderer.h"
#include "host/render/png_still.h"

cli::Command cli::add_render(CLI::App& parent) {
  struct Args {
    cli::PictureArgs picture;
    std::string raw, percent;
  };
  auto args = std::make_shared<Args>();
  CLI::App* app = cli::add_command(
      parent, "render", "draw the gauge at one reading as a PNG",
      "Draw the gauge as the panel host does, with host variable 135 set to one value, and write it as a PNG "
      "with transparency. The module is run in the host's order: opened (DLL entry, ModuleInit, query, install, "
      "initialize), one frame (update, generate, the value routines, draw), then ended (kill, ModuleDeinit, DLL "
      "entry).");
  args->picture.add_to(*app);
  CLI::Option* raw = app->add_option("--raw", args->raw,
                                     "the variable's raw value, 16384 = 100 %: a decimal number (nan, inf, -inf are "
                                     "passed on) or a 64-bit pattern as 0x and hex digits")
                         ->option_text("X");
  CLI::Option* percent = app->add_option("--percent", args->percent, "the same as a percentage")->option_text("P");
  raw->excludes(percent);
  return {app, [args, raw] {
            if (args->raw.empty() && args->percent.empty() && !raw->count())
              throw cli::UsageError("give one of --raw and --percent");
            const std::string& out = args->picture.output_png();
            // The raw value goes to the module bit for bit, as the simulator writes it.
            const double value =
                raw->count()
                    ? std::bit_cast<double>(cli::parse_raw_bits(args->raw, "--raw"))
                    : render::raw_from_percent(std::bit_cast<double>(cli::parse_raw_bits(args->percent, "--percent")));
            panel::Host host(args->picture.module.file, args->picture.module.host_options());
            const model::Module module = model::read_module(host, args->picture.module.file);
            panel::Session session(host, module);
            render::GaugeRenderer renderer(session, module, args->picture.scale);
            const render::Raster picture = renderer.render(value);
            session.end();
            output::write_output(out, render::encode_png(render::to_rgba(picture)), args->picture.module.file);
            return 0;
          }};
}
