// libFuzzer target: any bytes loaded by the emulated host as a gauge module,
// its records walked and every needle read. emu::Error (and pe::Error) are
// the only acceptable outcomes; a crash, a sanitizer report, a hang or an
// exception of another type is a bug.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/emu/gauge_view.h"
#include "host/emu/host.h"
#include "module/layout.h"

namespace {

// Small budgets keep each input quick; the limits themselves are what
// is being exercised, not their size.
constexpr emu::Options options{.instruction_budget = 20'000, .command_instruction_budget = 200'000};

void drive(emu::Host& host) {
  for (const emu::GaugeView& g : emu::read_gauges(host)) {
    for (const emu::ElementView& e : g.elements)
      if (e.kind == layout::element::kind_needle) {
        for (double raw : {0.0, 15990.0, -1.0}) (void)host.call_value_routine(e.address, raw);
      }
    host.call_lifecycle(g.header, layout::gauge_header::install, 0);
    host.call_lifecycle(g.header, layout::gauge_header::draw);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    emu::Host host(pe::Image::from_bytes(std::vector<std::uint8_t>(data, data + size)), options);
    try {
      drive(host);
    } catch (const emu::Error&) {
    }
    // Resources as a renderer and inspect read them: views, within budget.
    for (const pe::ResourceKey& k : host.image().resources()) (void)host.image().resource(k.type, k.id, k.language);
  } catch (const emu::Error&) {
  } catch (const pe::Error&) {
  }
  return 0;
}
