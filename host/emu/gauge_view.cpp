/*
 * Builds read-only snapshots of the module's gauge records by reading emulated memory through
 * Host's read functions at the offsets of module/layout.h. read_gauges walks the zero-terminated
 * gauge list in the Linkage record. For each header it reads the fields and calls
 * read_element_tree, whose TreeWalk recurses through child lists depth-first and builds each
 * ElementView with read_element. Every walk is capped in entries, depth, element count and scale
 * size, and an element reached twice is refused; each breach throws emu::Error. A malformed module
 * therefore ends in an error instead of an endless or exponential walk.
 */
#include "host/emu/gauge_view.h"

#include <unordered_set>

#include "host/emu/format.h"
#include "module/layout.h"

namespace emu {
namespace {

// Each coordinate is stored as an unsigned 32-bit word and reinterpreted as signed, so a stored
// 0xFFFFFFFF reads as -1.
Point read_point(const Host& host, std::uint32_t addr) {
  return {static_cast<std::int32_t>(host.read32(addr + layout::pixel_point::x)),
          static_cast<std::int32_t>(host.read32(addr + layout::pixel_point::y))};
}

// The words of a zero-terminated address list, terminator excluded.
std::vector<std::uint32_t> read_list(const Host& host, std::uint32_t list, const char* what) {
  std::vector<std::uint32_t> entries;
  // The limit is tested only after a non-zero word. So 64 entries followed by a zero return
  // normally, while a 65th non-zero word throws unterminated.
  for (std::uint32_t at = list;; at += layout::word) {
    const std::uint32_t entry = host.read32(at);
    if (entry == 0) return entries;
    if (entries.size() == max_list_entries)
      throw Error(error_code::unterminated, std::string(what) + " at " + hex(list) + " has no end within " +
                                                std::to_string(max_list_entries) + " entries");
    entries.push_back(entry);
  }
}

// Entries are (key, action) pairs read at failure_entry::size strides. Only a pair with both words
// zero ends the list, so (0, 5) is kept as an entry. The same 64-entry limit as read_list applies.
std::vector<Failure> read_failures(const Host& host, std::uint32_t list) {
  std::vector<Failure> failures;
  for (std::uint32_t at = list;; at += layout::failure_entry::size) {
    const Failure f{host.read32(at + layout::failure_entry::key), host.read32(at + layout::failure_entry::action)};
    if (f == Failure{}) return failures;
    if (failures.size() == max_list_entries)
      throw Error(error_code::unterminated, "failure list at " + hex(list) + " has no (0, 0) end within " +
                                                std::to_string(max_list_entries) + " entries");
    failures.push_back(f);
  }
}

ElementView read_element(const Host& host, std::uint32_t addr, int depth) {
  namespace el = layout::element;
  ElementView e;
  e.address = addr;
  e.depth = depth;
  e.kind = host.read32(addr + el::kind);
  e.resource = host.read32(addr + el::resource);
  e.position = read_point(host, addr + el::position);
  e.pivot = read_point(host, addr + el::pivot);
  e.owner = host.read32(addr + el::owner);
  e.children_address = host.read32(addr + el::children);
  e.failures_address = host.read32(addr + el::failures);
  e.flags = host.read32(addr + el::flags);
  // The failure list is optional: a zero pointer leaves failures empty and reads nothing.
  if (e.failures_address) e.failures = read_failures(host, e.failures_address);
  // Needle-only fields are read only for the needle kind; other kinds keep the defaults of zero
  // and an empty scale.
  if (e.kind == el::kind_needle) {
    namespace nd = layout::needle;
    e.source_id = host.read32(addr + nd::source + layout::host_variable::id);
    e.value_routine = host.read32(addr + nd::value_routine);
    e.second_point = read_point(host, addr + nd::second_point);
    e.scale_address = host.read32(addr + nd::scale);
    e.scale_entries = host.read32(addr + nd::scale_entries);
    // The count is checked before any scale entry is read, so a count of 100000 throws at once
    // instead of driving 100000 reads; up to 256 are accepted.
    if (e.scale_entries > max_scale_entries)
      throw Error(error_code::scale, "needle at " + hex(addr) + " claims " + std::to_string(e.scale_entries) +
                                         " scale entries (at most " + std::to_string(max_scale_entries) + ")");
    for (std::uint32_t i = 0; i < e.scale_entries; ++i) {
      const std::uint32_t p = e.scale_address + i * layout::scale_point::size;
      e.scale.push_back(
          {read_point(host, p + layout::scale_point::point), host.read_f64(p + layout::scale_point::reading)});
    }
  }
  return e;
}

// State of one tree walk: out collects elements in pre-order, and seen holds every element address
// reached so far, across all nesting levels.
struct TreeWalk {
  const Host& host;
  std::vector<ElementView> out;
  std::unordered_set<std::uint32_t> seen;

  void walk(std::uint32_t list, int depth) {
    // The root list is walked at depth 0, so lists down to depth 16 are read, and a child list at
    // depth 17 throws before any of its entries are read.
    if (depth > max_tree_depth)
      throw Error(error_code::depth, "element tree deeper than " + std::to_string(max_tree_depth) + " levels");
    for (std::uint32_t addr : read_list(host, list, "element list")) {
      // This runs before the element limit, so a shared element is reported as a revisit even when
      // the tree is also full.
      if (!seen.insert(addr).second)
        throw Error(error_code::revisit, "element at " + hex(addr) +
                                             " is reached twice in one element tree (its lists "
                                             "share elements: a diamond, a ladder or a cycle)");
      if (out.size() == max_elements_per_gauge)
        throw Error(error_code::elements,
                    "element tree holds more than " + std::to_string(max_elements_per_gauge) + " elements");
      // The element is appended before its children are walked, which gives depth-first pre-order;
      // out.back() is still that element when its children address is taken.
      out.push_back(read_element(host, addr, depth));
      if (const std::uint32_t children = out.back().children_address) walk(children, depth + 1);
    }
  }
};

}  // namespace

std::vector<ElementView> read_element_tree(const Host& host, std::uint32_t element_list) {
  // Each call gets a fresh TreeWalk, so the revisit check covers one tree only; the same element
  // in two gauges' trees is not reported.
  TreeWalk w{host, {}, {}};
  w.walk(element_list, 0);
  return std::move(w.out);
}

std::vector<GaugeView> read_gauges(const Host& host) {
  namespace gh = layout::gauge_header;
  std::vector<GaugeView> gauges;
  // The gauge list lies inline in the Linkage record at its gauge_list offset, not behind a
  // pointer; each entry is the address of a gauge header.
  for (std::uint32_t header : read_list(host, host.linkage() + layout::linkage::gauge_list, "gauge list")) {
    GaugeView g;
    g.header = header;
    g.version = host.read32(header + gh::version);
    g.name = host.read_cstring(host.read32(header + gh::name));
    g.pixel_size = host.read32(header + gh::pixel_size);
    g.elements_address = host.read32(header + gh::elements);
    // Routine addresses are copied slot by slot in the order of gh::routines, without being called
    // or checked.
    for (std::size_t i = 0; i < std::size(gh::routines); ++i) g.routines[i] = host.read32(header + gh::routines[i]);
    // Each gauge's tree is read with its own walk, so the limits and the revisit check apply per
    // gauge.
    g.elements = read_element_tree(host, g.elements_address);
    gauges.push_back(std::move(g));
  }
  return gauges;
}

std::vector<MouseRegionView> read_mouse_regions(const Host& host, std::uint32_t list) {
  namespace mr = layout::mouse_region;
  std::vector<MouseRegionView> regions;
  for (std::uint32_t at = list;; at += mr::size) {
    // The limit is tested before each entry is read, and the ending entry counts. At most 63
    // regions plus the kind-0 entry fit; a list whose 64th entry still has a non-zero kind throws.
    if (regions.size() == max_list_entries)
      throw Error(error_code::unterminated, "mouse region list at " + hex(list) + " has no ending entry within " +
                                                std::to_string(max_list_entries) + " entries");
    regions.push_back({at, host.read32(at + mr::kind), host.read32(at + mr::help),
                       static_cast<std::int32_t>(host.read32(at + mr::cursor))});
    if (regions.back().kind == 0) return regions;
  }
}

std::uint32_t root_element(const Host& host, std::uint32_t header) {
  // Two reads: the header's elements word gives the list address, and the list's first word is the
  // root element. An empty list yields 0, its terminator.
  return host.read32(host.read32(header + layout::gauge_header::elements));
}

}  // namespace emu
