#include <vector>

#include "fuzz/drive.h"
#include "host/check/check.h"
#include "host/model/module_model.h"
#include "host/model/trace.h"
#include "host/render/gauge_renderer.h"

namespace fuzz {
namespace {

// Small budgets keep each input quick; the limits themselves are what
// is being exercised, not their size.
panel::Options small_budgets() {
  panel::Options options;
  options.instruction_budget = 20'000;
  options.command_instruction_budget = 200'000;
  return options;
}

void draw(panel::Host& host, const model::Module& module) {
  try {
    render::GaugeRenderer renderer(host, module, 1);
    render::Frame frame;
    renderer.draw(renderer.layout(15990), frame);
    renderer.draw(renderer.layout(-1), frame);
  } catch (const emu::Error&) {
  } catch (const std::runtime_error&) {
  }
}

void call_routines(panel::Host& host, model::Module& module) {
  for (const model::Gauge& g : module.gauges)
    for (const model::Element& e : g.elements)
      if (e.is_needle())
        for (double raw : {0.0, 15990.0, -1.0}) (void)host.call_value_routine(e.address, raw);
  model::read_mouse_regions(module, host);
  for (const model::Gauge& g : module.gauges) host.call_lifecycle(g.header, layout::gauge_header::draw);
}

}  // namespace

void drive_host_loader(std::span<const std::uint8_t> bytes) {
  try {
    panel::Host host(pe::Image::from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), small_budgets());
    model::Module module = model::read_module(host, "fuzz.gau");
    std::vector<check::Finding> findings;
    check::check_file(host.image(), findings);
    check::check_relocated_fields(module, host.image(), findings);
    check::check_records(module, host.image(), findings);
    draw(host, module);
    try {
      call_routines(host, module);
    } catch (const emu::Error&) {
    }
    // The host's lifecycle from ModuleInit to the unload; it records what
    // fails and stops there.
    (void)model::run_trace(host, module, {});
  } catch (const emu::Error&) {
  } catch (const pe::Error&) {
  }
}

}  // namespace fuzz
