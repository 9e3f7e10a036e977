// gaugehost render: one still of a gauge at one set of values.
#include <bit>
#include <memory>

#include "host/cli/commands.h"
#include "host/cli/drawn_gauges.h"
#include "host/cli/variable_options.h"
#include "host/output/atomic_file.h"
#include "host/render/gauge_renderer.h"
#include "host/render/png_still.h"

namespace {

// raw_option is kept so that render_gauges and every_value can tell whether --raw was given at
// all, which its text alone cannot show, since the option may be given an empty value.
struct RenderArgs {
  cli::PictureArgs picture;
  cli::VariableArgs variables;
  cli::GaugeArg gauge;
  std::string raw, percent;
  CLI::Option* raw_option = nullptr;
};

// The raw value for each needle's own variable, bit for bit as the
// simulator writes it.
std::uint64_t every_value(const RenderArgs& args) {
  if (args.raw_option->count()) return cli::parse_raw_bits(args.raw, "--raw");
  // Only --set was given: each needle's own variable is 0.
  if (args.percent.empty()) return 0;
  return std::bit_cast<std::uint64_t>(
      render::raw_from_percent(std::bit_cast<double>(cli::parse_raw_bits(args.percent, "--percent"))));
}

int render_gauges(const RenderArgs& args) {
  // At least one of --raw, --percent or --set must be given, or nothing would say what to draw.
  if (args.raw.empty() && args.percent.empty() && !args.raw_option->count() && args.variables.sets.empty())
    throw cli::UsageError("give --raw, --percent or --set");
  const std::string& out = args.picture.output_png();
  const std::uint64_t every = every_value(args);
  cli::DrawnGauges drawn(args.picture, args.gauge);
  // Variables are looked at once the renderers have accepted the module.
  const panel::VariableValues values{args.variables.set_values(drawn.session.needles()), every};
  // Every PNG is encoded in memory first and written only after session.end(), so an exception
  // while drawing or ending the session leaves no output file written.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (std::size_t i = 0; i < drawn.gauges.size(); ++i) {
    // With --gauge all each gauge gets its own file, named by output_for_gauge; otherwise every
    // image goes to the single --output path.
    const std::string name =
        args.gauge.name == "all" ? cli::output_for_gauge(out, drawn.module.gauges[drawn.gauges[i]].name) : out;
    files.emplace_back(name, render::encode_png(render::to_rgba(drawn.renderers[i]->render(values))));
  }
  drawn.session.end();
  for (const auto& [name, bytes] : files) output::write_output(name, bytes, args.picture.module.file);
  // Prints the gauges left undrawn on stderr, and only when --gauge was not given and the module
  // has two or more.
  args.gauge.note_others("render", drawn.module);
  return 0;
}

}  // namespace

cli::Command cli::add_render(CLI::App& parent) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* app = cli::add_command(
      parent, "render", "draw a gauge at one reading as a PNG",
      "Draw a gauge as the panel host does, with each needle's own source variable set to the value given "
      "(--raw, --percent) and any variable named by --set to its own, and write it as a PNG with transparency. "
      "The module is run in the host's order: opened (DLL entry, ModuleInit, query, install, initialize), one "
      "frame (update, generate, the value routines, draw), then ended (kill, ModuleDeinit, DLL entry). A module "
      "with several gauges: the first is drawn unless --gauge says otherwise; --gauge all writes OUT-NAME.png for "
      "each.");
  args->picture.add_to(*app);
  args->raw_option = app->add_option("--raw", args->raw,
                                     "the raw value for each needle's own variable: a decimal number (nan, inf, -inf "
                                     "are passed on) or a 64-bit pattern as 0x and hex digits")
                         ->option_text("X");
  CLI::Option* percent =
      app->add_option("--percent", args->percent,
                      "the same as a percentage, for variables where 16384 = 100 % (P% of 16384 as the raw value)")
          ->option_text("P");
  // CLI11 refuses a command line that gives both --raw and --percent.
  args->raw_option->excludes(percent);
  args->variables.add_set(*app);
  args->gauge.add_to(*app, "the gauge to draw, by name, or all for each in its own file (default: the first)");
  return {app, [args] { return render_gauges(*args); }};
}
