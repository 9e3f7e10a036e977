// gaugehost page: a module's gauges as one self-contained, interactive HTML file.
#include <filesystem>
#include <memory>

#include "host/cli/commands.h"
#include "host/cli/variable_options.h"
#include "host/model/trace.h"
#include "host/output/atomic_file.h"
#include "host/render/gauge_renderer.h"
#include "host/render/page_table.h"
#include "host/report/module_views.h"
#include "host/report/page_html.h"
#include "host/report/trace_views.h"

namespace {

struct PageArgs {
  cli::ModuleArgs module;
  cli::VariableArgs variables;
  cli::GaugeArg gauge;
  std::string output;
};

// A renderer for each gauge the page shows (every one, or the one --gauge
// names), and the variables their needles read, in order.
struct PageRenderers {
  std::vector<std::unique_ptr<render::GaugeRenderer>> owned;
  std::vector<render::GaugeRenderer*> drawn;
  std::vector<std::uint32_t> variables;
};

PageRenderers page_renderers(const PageArgs& args, panel::Session& session, const model::Module& module) {
  std::vector<std::size_t> gauges;
  if (!args.gauge.option->count())
    for (std::size_t g = 0; g < module.gauges.size(); ++g) gauges.push_back(g);
  else
    gauges = args.gauge.chosen(module, false);
  // Refused before any option about the needles is weighed, as render refuses it.
  if (gauges.empty()) throw std::runtime_error("the module lists no gauge");
  PageRenderers r;
  for (std::size_t g : gauges) {
    r.owned.push_back(std::make_unique<render::GaugeRenderer>(session, module, 1, g));
    r.drawn.push_back(r.owned.back().get());
    for (std::uint32_t v : r.owned.back()->variables())
      if (std::find(r.variables.begin(), r.variables.end(), v) == r.variables.end()) r.variables.push_back(v);
  }
  std::sort(r.variables.begin(), r.variables.end());
  return r;
}

// Variables are looked at once the renderers have accepted the module.
render::PageTable page_table(const PageArgs& args, panel::Session& session, const model::Module& module,
                             const PageRenderers& renderers, const panel::Options& options) {
  render::PageTableInput input;
  input.initial = args.variables.set_values(session.needles());
  input.labels = args.variables.label_texts(session.needles());
  const auto given = args.variables.given_ranges(session.needles());
  input.ranges = cli::sweep_ranges("page", session, module, renderers.variables, given);
  // The table may spend most of what the command has left; the end of the session needs a little.
  const std::uint64_t used = session.host().sandbox().total_instruction_count();
  input.instructions = used < options.command->instructions ? (options.command->instructions - used) / 10 * 9 : 0;
  try {
    return render::build_page_table(module, session, renderers.drawn, input);
  } catch (const std::invalid_argument& e) {
    throw cli::UsageError(std::string("--set: ") + e.what());
  }
}

int write_page(const PageArgs& args) {
  const std::string& out = cli::checked_output_name(args.output, ".html");
  const panel::Options options = args.module.host_options();
  panel::Host host(args.module.file, options);
  // The page names the module by its file name alone: where it was built is no part of
  // it, and two builds give the same page.
  const std::string name = std::filesystem::path(args.module.file).filename().string();
  // One walk of the records serves the drawing, the table, the records panel and the trace;
  // one session, recorded, runs every frame of the table and is the trace panel.
  model::Module module = model::read_module(host, name);
  panel::Session session(host, module, {.record = true});
  const PageRenderers renderers = page_renderers(args, session, module);
  const render::PageTable table = page_table(args, session, module, renderers, options);
  if (!table.thinned.empty())
    std::fprintf(stderr, "gaugehost page: each variable gets at most %lld grid values, fewer than usual: %s\n",
                 static_cast<long long>(table.grid_most), table.thinned.c_str());
  session.end();
  model::take_mouse_regions(module, host, session.steps());
  nlohmann::json records = report::to_json(module);
  nlohmann::json trace = report::trace_json(host, module, model::trace_of(session));
  const std::string title = renderers.drawn.size() == 1 ? module.gauges.at(renderers.drawn[0]->gauge()).name : name;
  const std::string html = report::render_page({title, &table, std::move(records), std::move(trace)});
  output::write_output(out, {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()}, args.module.file);
  return 0;
}

}  // namespace

cli::Command cli::add_page(CLI::App& parent) {
  auto args = std::make_shared<PageArgs>();
  CLI::App* app = cli::add_command(
      parent, "page", "write an interactive HTML page of a module's gauges",
      "Writes one HTML file that shows the module's gauges (or the one --gauge names) as the panel host draws "
      "them, with a slider and a field for each variable the needles read, the needles' readings as the module "
      "returns them, the module's records and its lifecycle trace. Each variable is offered at evenly spaced values "
      "over its range (a power of ten apart, " +
          std::to_string(render::page_grid_values) +
          " values at most, shared among the variables) and a few special inputs; each needle is shown at its own "
          "variable's value, the others held at 0. Every reading and angle is computed here; the file loads nothing "
          "else. " +
          cli::range_search_help());
  args->module.add_to(*app);
  app->add_option("-o,--output", args->output, "where to write (OUT.html, or - for standard output)")
      ->option_text("OUT.html")
      ->required();
  args->variables.add_range(*app);
  app->add_option("--set", args->variables.sets, "show host variable VAR at VALUE first (a value the page offers)")
      ->option_text("VAR=VALUE")
      ->allow_extra_args(false);
  args->variables.add_label(*app);
  args->gauge.add_to(*app, "show only the gauge of this name (default: every gauge)");
  return {app, [args] { return write_page(*args); }};
}
