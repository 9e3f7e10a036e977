// gaugehost page: the gauge as one self-contained, interactive HTML file.
#include <filesystem>

#include "host/cli/commands.h"
#include "host/model/trace.h"
#include "host/output/atomic_file.h"
#include "host/render/gauge_renderer.h"
#include "host/report/module_views.h"
#include "host/report/page_html.h"
#include "host/report/page_table.h"
#include "host/report/trace_views.h"

cli::Command cli::add_page(CLI::App& parent) {
  struct Args {
    cli::ModuleArgs module;
    std::string output;
  };
  auto args = std::make_shared<Args>();
  CLI::App* app = cli::add_command(
      parent, "page", "write an interactive HTML page of the gauge",
      "Writes one HTML file that shows the gauge as the panel host draws it, with a slider for host variable "
      "135, the needles' readings as the module returns them, the module's records and its lifecycle trace. "
      "Every reading and angle is computed here, for each whole raw value from 0 to 110 % and a few special "
      "inputs; the file loads nothing else.");
  args->module.add_to(*app);
  app->add_option("-o,--output", args->output, "where to write (OUT.html, or - for standard output)")
      ->option_text("OUT.html")
      ->required();
  return {
      app, [args] {
        const std::string& out = cli::checked_output_name(args->output, ".html");
        const panel::Options options = args->module.host_options();
        panel::Host host(args->module.file, options);
        // The page names the module by its file name alone: where it was built is no part of
        // it, and two builds give the same page.
        const std::string name = std::filesystem::path(args->module.file).filename().string();
        // One walk of the records serves the drawing, the table, the records panel and the trace;
        // one session, recorded, runs every frame of the table and is the trace panel.
        model::Module module = model::read_module(host, name);
        panel::Session session(host, module, {.record = true});
        render::GaugeRenderer renderer(session, module, 1);
        const report::Table table = report::build_table(module, renderer);
        session.end();
        model::take_mouse_regions(module, host, session.steps());
        nlohmann::json records = report::to_json(module);
        nlohmann::json trace = report::trace_json(host, module, model::trace_of(session));
        const std::string html = report::render_page(
            {module.gauges.at(0).name, &renderer.base(), &table, std::move(records), std::move(trace)});
        output::write_output(out, {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()}, args->module.file);
        return 0;
      }};
}
