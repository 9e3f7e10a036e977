// gaugehost page: the gauge as one self-contained, interactive HTML file.
#include "host/cli/command_line.h"
#include "host/emu/gauge_view.h"
#include "preview/atomic_file.h"
#include "preview/gauge_renderer.h"
#include "preview/page/interim_model_json.h"
#include "preview/page/page_html.h"
#include "preview/page/page_table.h"

namespace {

constexpr std::string_view kUsage =
    "usage: gaugehost page FILE [--base ADDR] -o OUT.html\n"
    "\n"
    "Writes one HTML file that shows the gauge as the panel host draws it, with a\n"
    "slider for host variable 135, the needles' readings as the module returns\n"
    "them, the module's records and its lifecycle trace. Every reading and angle\n"
    "is computed here, for each whole raw value from 0 to 110 % and a few special\n"
    "inputs; the file loads nothing else.\n"
    "\n"
    "  --base ADDR  load the module at this address instead of its preferred base\n"
    "  -o OUT.html  where to write; the file is replaced whole or not at all\n";

// The command name, its usage text and the options that take a value; only -o does here.
const cli::Spec kSpec{"page", kUsage, {"-o"}};

}  // namespace

int cmd_page(int argc, char** argv) {
  return cli::run(kSpec, argc, argv, [](const cli::Args& args) {
    const auto out = args.value("-o");
    // A missing or empty -o is rejected before the module is loaded.
    if (!out || out->empty()) throw cli::UsageError("no output file given (-o OUT.html)");

    emu::Host host(args.file, args.host_options());
    // Scale 1: the page draws the gauge at face size.
    preview::GaugeRenderer renderer(host, 1);
    // The table's readings and angles come from the same host and renderer that draw the base
    // picture.
    const preview::page::Table table = preview::page::build_table(host, renderer);
    const std::string html = preview::page::render_page(
        {emu::read_gauges(host).at(0).name, &renderer.base(), &table,
         preview::page::interim_records_json(host),
         preview::page::interim_trace_json(args.file, args.host_options())});
    // The HTML string's bytes are viewed as a byte span for the writer.
    preview::write_file_atomically(*out, {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    return 0;
  });
}
