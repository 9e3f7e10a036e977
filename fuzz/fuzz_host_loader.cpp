// libFuzzer target: any bytes loaded by the emulated panel host as a gauge
// module, its records walked into the model once, the static checks run
// over that model, and one session in the host's order: the first gauge
// drawn, every needle read, the mouse regions taken from install. emu::Error (and pe::Error) are the only
// acceptable outcomes; a crash, a sanitizer report, a hang or an exception
// of another type is a bug. (The drawing's own refusals are
// std::runtime_error, which is therefore accepted around it alone.)
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/check/check.h"
#include "host/model/module_model.h"
#include "host/render/gauge_renderer.h"

namespace {

// Small budgets keep each input quick; the limits themselves are what
// is being exercised, not their size.
constexpr panel::Options options{.instruction_budget = 20'000, .command_instruction_budget = 200'000};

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

// One session in the host's order that passes over every fault: two drawn
// frames, a few more readings, the end, and the mouse regions that install
// handed over.
void drive(panel::Host& host, model::Module& module) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    panel::Host host(pe::Image::from_bytes(std::vector<std::uint8_t>(data, data + size)), options);
    model::Module module = model::read_module(host, "fuzz.gau");
    std::vector<check::Finding> findings;
    check::check_file(host.image(), findings);
    check::check_relocated_fields(module, host.image(), findings);
    check::check_records(module, host.image(), findings);
    drive(host, module);
  } catch (const emu::Error&) {
  } catch (const pe::Error&) {
  }
  return 0;
}
