/*
 * Builds a map from addresses to names out of a module model's records, so that a listing can
 * label an address with the record found there.
 */
#include "host/model/record_names.h"

#include "host/panel/protocol.h"

namespace model {

RecordNames::RecordNames(const Module& m) {
  add(m.linkage, std::string(panel::linkage_export));
  add(m.import_table, std::string(panel::import_table_export));
  for (const Gauge& g : m.gauges) {
    add(g.header, "GaugeHeader");
    add(g.elements_address, "element list");
    for (const Element& e : g.elements) {
      add(e.address, element_kind_name(e.kind) + " " + std::to_string(e.resource));
      // A zero address is skipped rather than named.
      if (e.children_address) add(e.children_address, "child list");
      if (e.failures_address) add(e.failures_address, "failure list");
      if (e.scale_address) add(e.scale_address, "scale table");
      // A needle's source variable sits at a fixed offset inside the needle's own record, so the
      // name goes at that address.
      if (e.is_needle()) add(e.address + layout::needle::source, "HostVariable " + std::to_string(e.source_id));
    }
  }
}

// emplace keeps the first name given for an address; a later add of the same address is ignored.
void RecordNames::add(std::uint32_t address, std::string name) { names_.emplace(address, std::move(name)); }

std::string RecordNames::operator()(std::uint32_t address) const {
  const auto it = names_.find(address);
  return it == names_.end() ? std::string() : it->second;
}

}  // namespace model
