// gaugehost sweep: a gauge swept across its variables' ranges and back,
// animated or as a sheet.
#include "host/render/sweep.h"

#include <memory>

#include "host/cli/commands.h"
#include "host/cli/drawn_gauges.h"
#include "host/cli/variable_options.h"
#include "host/output/atomic_file.h"
#include "host/render/gauge_renderer.h"
#include "host/render/png_still.h"

namespace {

// The command line for sweep: the picture options, the variable options, --gauge, and whether a
// still sheet replaces the animation.
struct SweepArgs {
  cli::PictureArgs picture;
  cli::VariableArgs variables;
  cli::GaugeArg gauge;
  bool sheet = false;
};

using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Each renderer's sweep or sheet over the variables it reads that --set
// does not hold, named for its gauge with --gauge all.
Files draw_sweeps(const SweepArgs& args, cli::DrawnGauges& drawn, render::Sweep& sweep) {
  // Every --range is parsed and checked against the variables the needles read. A variable given
  // both --set and --range is refused, since it cannot be held and swept at once.
  const auto given = args.variables.given_ranges(drawn.session.needles());
  for (const auto& [variable, _] : given)
    if (sweep.fixed.contains(variable))
      throw cli::UsageError("variable " + std::to_string(variable) + " is given both --set and --range");
  const std::string& out = args.picture.output;
  Files files;
  // The same Sweep is reused for each renderer: its fixed values and labels stay, and its ranges
  // are replaced for every gauge.
  for (const auto& renderer : drawn.renderers) {
    std::vector<std::uint32_t> swept;
    // A gauge sweeps only the variables it reads that --set does not hold.
    for (std::uint32_t v : renderer->variables())
      if (!sweep.fixed.contains(v)) swept.push_back(v);
    // Only swept variables without a --range are searched for in the module, and any notes are
    // printed with the prefix "gaugehost sweep:".
    sweep.ranges = cli::sweep_ranges("sweep", drawn.session, drawn.module, swept, given);
    const std::string name =
        args.gauge.name == "all" ? cli::output_for_gauge(out, drawn.module.gauges[renderer->gauge()].name) : out;
    // A contact sheet comes back as an image and is encoded here; render_sweep already returns the
    // bytes of the animated PNG.
    files.emplace_back(name, args.sheet ? render::encode_png(render::render_contact_sheet(*renderer, sweep))
                                        : render::render_sweep(*renderer, sweep));
  }
  return files;
}

int sweep_gauges(const SweepArgs& args) {
  args.picture.output_png();
  // A module the renderer refuses is refused before its variables are looked at.
  cli::DrawnGauges drawn(args.picture, args.gauge);
  render::Sweep sweep;
  // Fixed values and labels are read before draw_sweeps, which checks each --range against the
  // fixed ones.
  sweep.fixed = args.variables.set_values(drawn.session.needles());
  sweep.labels = args.variables.label_texts(drawn.session.needles());
  const Files files = draw_sweeps(args, drawn, sweep);
  // As in render, files are written only after the session has ended, so a failure while drawing
  // or ending writes none.
  drawn.session.end();
  for (const auto& [name, bytes] : files) output::write_output(name, bytes, args.picture.module.file);
  args.gauge.note_others("sweep", drawn.module);
  return 0;
}

}  // namespace

cli::Command cli::add_sweep(CLI::App& parent) {
  auto args = std::make_shared<SweepArgs>();
  CLI::App* app = cli::add_command(
      parent, "sweep", "animate a gauge across its variables' ranges and back (or a contact sheet)",
      "Draw a gauge as each of its needles' variables (those not held by --set) moves together from the low end "
      "of its range to the high end and back, eased, as an animated PNG of 400 frames that loops forever. " +
          cli::range_search_help() +
          " A module with several gauges: the first is drawn unless --gauge says otherwise; --gauge all writes "
          "OUT-NAME.png for each.");
  args->picture.add_to(*app);
  app->add_flag("--sheet", args->sheet,
                "instead, a still contact sheet of eleven tiles, each labelled with its values: 0.05, 9.96, 19.9, "
                "..., 99.1 % of the way through each range (steps of 9.91 %)");
  args->variables.add_range(*app);
  args->variables.add_set(*app);
  args->variables.add_label(*app);
  args->gauge.add_to(*app, "the gauge to draw, by name, or all for each in its own file (default: the first)");
  return {app, [args] { return sweep_gauges(*args); }};
}
