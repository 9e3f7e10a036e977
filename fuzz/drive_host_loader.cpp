#include <bit>
#include <vector>

#include "fuzz/drive.h"
#include "host/check/check.h"
#include "host/model/module_model.h"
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

void draw(panel::Session& session, const model::Module& module) {
  try {
    render::GaugeRenderer renderer(session, module, 1);
    render::Frame frame;
    renderer.draw(renderer.layout(15990), frame);
    renderer.draw(renderer.layout(-1), frame);
  } catch (const emu::Error&) {
  } catch (const std::runtime_error&) {
  }
}

// One session in the host's order that passes over every fault, from the
// DLL entry to the unload: two drawn frames, a few more readings, the end,
// and the mouse regions that install handed over.
void run_session(panel::Host& host, model::Module& module) {
  panel::SessionOptions session_options{.record = true};
  session_options.on_fault = [](const panel::Step&) {};
  panel::Session session(host, module, std::move(session_options));
  draw(session, module);
  for (double raw : {0.0, 15990.0, -1.0})
    (void)session.frame(panel::VariableValues::every(std::bit_cast<std::uint64_t>(raw)), false);
  session.end();
  model::take_mouse_regions(module, host, session.steps());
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
    run_session(host, module);
  } catch (const emu::Error&) {
  } catch (const pe::Error&) {
  }
}

}  // namespace fuzz
