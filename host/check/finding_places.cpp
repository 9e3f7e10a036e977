// The gauge and needle a finding is about, from the record its address
// names: the checks of the records say where in words, and reports that
// key on a gauge (SARIF, --ignore ID@GAUGE) need it apart.
#include "abi/layout.h"
#include "host/check/check.h"

namespace check {

void name_places(const model::Module& m, std::vector<Finding>& findings, std::size_t from) {
  for (std::size_t i = from; i < findings.size(); ++i) {
    Place& p = findings[i].place;
    if (!p.address) continue;
    if (!p.base) p.base = m.base;
    if (!p.gauge.empty() || p.base != m.base) continue;
    const std::uint32_t a = *p.address;
    for (const model::Gauge& g : m.gauges) {
      if (a == g.header) p.gauge = g.name;
      for (const model::Element& e : g.elements) {
        const std::uint32_t scale_end = e.scale_address + e.scale.size() * layout::scale_point::size;
        if (a == e.address || (e.is_needle() && a >= e.scale_address && a < scale_end)) {
          p.gauge = g.name;
          if (e.is_needle()) p.needle = e.place;
        }
      }
      if (!p.gauge.empty()) break;
    }
  }
}

}  // namespace check
