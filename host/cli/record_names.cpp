/*
 * Builds a map from record addresses to readable names, walking the records the host reads from
 * the module: Linkage and the import table, then each gauge's header, element list and elements,
 * with their child, failure and scale lists where present and, for a needle, the source field
 * inside it.
 */
#include "host/cli/record_names.h"

#include "host/emu/gauge_view.h"
#include "module/layout.h"

namespace cli {

std::string element_kind_name(std::uint32_t kind) {
  switch (kind) {
    case layout::element::kind_static: return "static image";
    case layout::element::kind_needle: return "needle";
  }
  // An unknown kind is named by its number, so kind 7 becomes "kind 7".
  return "kind " + std::to_string(kind);
}

RecordNames::RecordNames(const emu::Host& host) {
  add(host.linkage(), "Linkage");
  add(host.import_table(), "ImportTable");
  for (const emu::GaugeView& g : emu::read_gauges(host)) {
    add(g.header, "GaugeHeader");
    add(g.elements_address, "element list");
    for (const emu::ElementView& e : g.elements) {
      add(e.address, element_kind_name(e.kind) + " " + std::to_string(e.resource));
      // A zero address means the element has no such list, so nothing is named for it.
      if (e.children_address) add(e.children_address, "child list");
      if (e.failures_address) add(e.failures_address, "failure list");
      if (e.scale_address) add(e.scale_address, "scale table");
      if (e.kind == layout::element::kind_needle)
        add(e.address + layout::needle::source, "HostVariable " + std::to_string(e.source_id));
    }
  }
}

// std::map::emplace leaves an existing entry alone, so when two records share an address the first
// name added is kept.
void RecordNames::add(std::uint32_t address, std::string name) { names_.emplace(address, std::move(name)); }

std::string RecordNames::operator()(std::uint32_t address) const {
  const auto it = names_.find(address);
  return it == names_.end() ? std::string() : it->second;
}

}  // namespace cli
