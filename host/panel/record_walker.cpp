/*
 * Reads a loaded module's panel records out of the host's memory into plain values: the Linkage
 * and ImportTable words, each gauge header and name, the element tree, failure lists, needle scale
 * tables and mouse region lists. A malformed record becomes an error finding rather than an
 * exception. walk_records runs read_exports before read_gauges, and the gauge walk only starts
 * when Linkage fitted the image. Each pointer is checked against the image before it is followed,
 * each terminated list and the tree are capped, and a record reached twice is reported and not
 * walked again, so a cyclic or huge tree still ends.
 */
#include "host/panel/record_walker.h"

#include <cstring>
#include <set>

#include "host/emu/format.h"
#include "host/panel/finding_ids.h"

namespace panel {
namespace {

using emu::hex;

// Holds only the host and the caller's findings vector; findings are appended and nothing is
// thrown for bad record data.
class Walker {
 public:
  Walker(const Host& host, std::vector<Finding>& problems) : host_(host), problems_(problems) {}

  bool in_image(std::uint32_t address, std::uint32_t size) const { return host_.sandbox().in_image(address, size); }

  void problem(const char* id, Place place, const std::string& message) {
    problems_.push_back({Severity::error, id, std::move(place), message});
  }

  // A pointer field: true when it names `size` bytes inside the image.
  bool pointer_ok(std::uint32_t value, std::uint32_t size, Place place, const std::string& what) {
    if (in_image(value, size)) return true;
    problem(id::pointer, std::move(place), what + " " + hex(value) + " does not point inside the module's image");
    return false;
  }

  // A list of 32-bit addresses ended by a zero word; nullopt when it runs
  // past the image or the entry limit.
  std::optional<std::vector<std::uint32_t>> list(std::uint32_t at, const std::string& what, Place place) {
    std::vector<std::uint32_t> entries;
    for (std::uint32_t a = at;; a += layout::word) {
      if (!in_image(a, layout::word)) {
        problem(id::list_unterminated, place, what + " runs past the end of the image without a zero word");
        return std::nullopt;
      }
      const std::uint32_t entry = host_.read32(a);
      if (entry == 0) return entries;
      if (entries.size() == max_list_entries) {
        problem(id::list_unterminated, place,
                what + " has no zero word within " + std::to_string(max_list_entries) + " entries");
        return std::nullopt;
      }
      entries.push_back(entry);
    }
  }

  Point point(std::uint32_t at) const {
    return {static_cast<std::int32_t>(host_.read32(at + layout::pixel_point::x)),
            static_cast<std::int32_t>(host_.read32(at + layout::pixel_point::y))};
  }

  // Linkage words are read from live memory. ImportTable words are read from the file's own image
  // mapped at the load base, because attach() overwrites the services word; a word outside the
  // mapped file reads as 0.
  void read_exports(Records& r) {
    // The file's own words: the services word is the host's to write later.
    const std::uint32_t base = host_.base();
    const std::vector<std::uint8_t> file_image = host_.image().map(base);
    auto file_word = [&](std::uint32_t address) {
      std::uint32_t v = 0;
      const std::uint32_t off = address - base;
      if (off + 4 <= file_image.size()) std::memcpy(&v, &file_image[off], 4);
      return v;
    };
    r.linkage = host_.linkage();
    r.import_table = host_.import_table();
    if (in_image(r.linkage, layout::linkage::size))
      for (std::uint32_t i = 0; i < layout::linkage::size; i += layout::word)
        r.linkage_words.push_back({r.linkage + i, host_.read32(r.linkage + i)});
    else
      problem(id::pointer, {"", r.linkage, "", ""}, "Linkage does not fit inside the image");
    if (in_image(r.import_table, layout::import_table::size))
      for (std::uint32_t i = 0; i < layout::import_table::size; i += layout::word)
        r.import_table_words.push_back({r.import_table + i, file_word(r.import_table + i)});
    else
      problem(id::pointer, {"", r.import_table, "", ""}, "ImportTable does not fit inside the image");
  }

  // Nothing is walked when Linkage did not fit, because its words were never read. A gauge list
  // entry that is not a whole header inside the image is skipped with a finding, and the other
  // entries are still read.
  void read_gauges(Records& r) {
    if (r.linkage_words.empty()) return;
    const Place place{"", r.linkage, "gauge list", ""};
    const auto headers = list(r.linkage + layout::linkage::gauge_list, "gauge list", place);
    if (!headers) return;
    for (std::uint32_t header : *headers) {
      if (!pointer_ok(header, layout::gauge_header::size, place, "gauge list entry")) continue;
      r.gauges.push_back(read_gauge(header));
    }
  }

  // The caller has already checked that the full header lies in the image, so its fields are read
  // unchecked. Each lifecycle routine address is stored at the same index it has in
  // lifecycle_routines.
  Gauge read_gauge(std::uint32_t header) {
    namespace gh = layout::gauge_header;
    Gauge g;
    g.header = header;
    g.version = host_.read32(header + gh::version);
    g.name_address = host_.read32(header + gh::name);
    g.pixel_size = host_.read32(header + gh::pixel_size);
    g.elements_address = host_.read32(header + gh::elements);
    g.word40 = host_.read32(header + gh::zero);
    for (std::size_t i = 0; i < lifecycle_routine_count; ++i)
      g.routines[i] = host_.read32(header + lifecycle_routines[i].offset);
    if (pointer_ok(g.name_address, 1, {"", header, "name", ""}, "gauge name")) {
      // The name is read one byte at a time. Because the length is checked before each byte, a
      // name needs its zero byte within its first max_name_length bytes: a name of exactly
      // max_name_length characters is reported even when a zero byte follows.
      for (std::uint32_t a = g.name_address;; ++a) {
        if (!in_image(a, 1) || g.name.size() == max_name_length) {
          problem(id::gauge_name, {"", header, "name", ""}, "gauge name has no terminating zero byte");
          break;
        }
        const char c = static_cast<char>(host_.read_bytes(a, 1)[0]);
        if (c == '\0') break;
        g.name.push_back(c);
      }
    }
    // Seen is new for each gauge, so a record shared between two gauges is not reported; one
    // reached twice inside a single gauge is.
    Seen seen;
    if (pointer_ok(g.elements_address, layout::word, {"", header, "element list", ""}, "element list"))
      walk(g, g.elements_address, 0, "", seen);
    return g;
  }

  // Records already walked, so that each is visited once.
  struct Seen {
    std::set<std::uint32_t> elements, lists;
  };

  // prefix is the dotted path of list indices to this list: the child list of root element 2 gives
  // its first element the place "2.0".
  void walk(Gauge& g, std::uint32_t list_address, int depth, const std::string& prefix, Seen& seen) {
    const Place list_place{"", list_address, "", ""};
    if (depth > max_tree_depth) {
      problem(id::tree_depth, list_place, "element tree is deeper than " + std::to_string(max_tree_depth) + " levels");
      return;
    }
    // A list reached again (a diamond, a ladder, a cycle) is reported once
    // here rather than once for every element it holds.
    if (!seen.lists.insert(list_address).second) {
      problem(id::element_reused, list_place,
              "element list at " + hex(list_address) + " is reached a second time (at " +
                  (prefix.empty() ? std::string("the root") : prefix) + ")");
      return;
    }
    const auto entries = list(list_address, "element list", list_place);
    if (!entries) return;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const std::uint32_t address = (*entries)[i];
      const std::string place = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
      if (!pointer_ok(address, layout::element::header_size, list_place, "element list entry " + place)) continue;
      if (!seen.elements.insert(address).second) {
        problem(id::element_reused, {"", address, "", ""},
                "element at " + hex(address) + " is reached a second time (at " + place + ")");
        continue;
      }
      // The element cap is checked after the duplicate check, so a reused element does not count
      // toward it; reaching the cap abandons the rest of this list.
      if (g.elements.size() == max_elements_per_gauge) {
        problem(id::too_many_elements, list_place,
                "gauge has more than " + std::to_string(max_elements_per_gauge) + " elements");
        return;
      }
      g.elements.push_back(read_element(address, depth, place));
      // list_slot is the address of the list word that pointed to this element, found from the
      // list start plus index * word.
      g.elements.back().list_slot = list_address + static_cast<std::uint32_t>(i) * layout::word;
      if (const std::uint32_t children = g.elements.back().children_address) {
        if (pointer_ok(children, layout::word, {"", address, "child list", ""}, "child list"))
          walk(g, children, depth + 1, place, seen);
      }
    }
  }

  // The caller checked only header_size bytes. The full record size depends on kind: static
  // elements and needles are bounds-checked at their own size before their extra fields are read,
  // and any other kind is reported and read no further.
  Element read_element(std::uint32_t addr, int depth, const std::string& place) {
    namespace el = layout::element;
    Element e;
    e.address = addr;
    e.depth = depth;
    e.place = place;
    e.kind = host_.read32(addr + el::kind);
    e.resource = host_.read32(addr + el::resource);
    e.position = point(addr + el::position);
    e.zero_point = point(addr + el::zero_point);
    e.pivot = point(addr + el::pivot);
    e.owner = host_.read32(addr + el::owner);
    e.word36 = host_.read32(addr + el::zero_36);
    e.children_address = host_.read32(addr + el::children);
    e.failures_address = host_.read32(addr + el::failures);
    e.flags = host_.read32(addr + el::flags);
    e.word52 = host_.read32(addr + el::zero_52);
    e.word56 = host_.read32(addr + el::zero_56);
    if (e.failures_address) read_failures(e);
    const std::uint32_t size = e.is_needle()   ? layout::needle::size
                               : e.is_static() ? layout::static_element::size
                                               : el::header_size;
    if (!e.is_needle() && !e.is_static()) {
      problem(id::element_kind, {"", addr, "kind", ""},
              "element " + place + " has kind " + std::to_string(e.kind) + ", neither 0 (static image) nor 1 (needle)");
    } else if (!in_image(addr, size)) {
      problem(id::pointer, {"", addr, "", ""},
              "element " + place + " (" + std::to_string(size) + " bytes) runs past the end of the image");
      e.kind = ~0u;  // read no further fields
    } else if (e.is_static()) {
      e.host_image = host_.read32(addr + layout::static_element::host_image);
    } else {
      read_needle(e);
    }
    return e;
  }

  // Entries are read until one whose key and action are both zero, which is not stored. A list
  // that runs out of the image or goes past max_list_entries entries yields a finding and keeps
  // the entries read so far.
  void read_failures(Element& e) {
    const Place place{"", e.address, "failure list", ""};
    for (std::uint32_t at = e.failures_address;; at += layout::failure_entry::size) {
      if (!in_image(at, layout::failure_entry::size)) {
        problem(id::list_unterminated, place, "failure list runs past the end of the image without a (0, 0) entry");
        return;
      }
      const Failure f{host_.read32(at + layout::failure_entry::key), host_.read32(at + layout::failure_entry::action)};
      if (f == Failure{}) return;
      if (e.failures.size() == max_list_entries) {
        problem(id::list_unterminated, place,
                "failure list has no (0, 0) entry within " + std::to_string(max_list_entries) + " entries");
        return;
      }
      e.failures.push_back(f);
    }
  }

  // A scale_entries value of 0 means no scale table. Because the count is capped before it is
  // multiplied by the entry size, the table is then checked as a whole before any entry is read.
  void read_needle(Element& e) {
    namespace nd = layout::needle;
    const std::uint32_t addr = e.address;
    e.source_id = host_.read32(addr + nd::source + layout::host_variable::id);
    e.value_routine = host_.read32(addr + nd::value_routine);
    e.second_point = point(addr + nd::second_point);
    e.scale_address = host_.read32(addr + nd::scale);
    e.scale_entries = host_.read32(addr + nd::scale_entries);
    if (e.scale_entries == 0) return;
    if (e.scale_entries > max_scale_entries) {
      problem(id::scale_size, {"", addr, "scale entries", ""},
              "needle " + e.place + " claims " + std::to_string(e.scale_entries) + " scale entries, more than " +
                  std::to_string(max_scale_entries));
      return;
    }
    if (!pointer_ok(e.scale_address, e.scale_entries * layout::scale_point::size, {"", addr, "scale table", ""},
                    "scale table of " + std::to_string(e.scale_entries) + " entries"))
      return;
    for (std::uint32_t i = 0; i < e.scale_entries; ++i) {
      const std::uint32_t p = e.scale_address + i * layout::scale_point::size;
      e.scale.push_back({point(p + layout::scale_point::point), host_.read_f64(p + layout::scale_point::reading)});
    }
  }

  // Unlike list(), the ending entry (kind 0) is stored in regions too. Because the limit is
  // checked before each push, the ending entry must come within the first max_list_entries
  // entries.
  std::optional<MouseRegions> mouse_regions(std::uint32_t list) {
    namespace mr = layout::mouse_region;
    const Place place{"", list, "", ""};
    MouseRegions out{list, {}};
    for (std::uint32_t at = list;; at += mr::size) {
      if (!in_image(at, mr::size)) {
        problem(id::mouse_regions, place,
                "the mouse region list cannot be read: mouse region list at " + hex(list) +
                    " runs past the end of the image without an ending entry");
        return std::nullopt;
      }
      if (out.regions.size() == max_list_entries) {
        problem(id::mouse_regions, place,
                "the mouse region list cannot be read: mouse region list at " + hex(list) +
                    " has no ending entry within " + std::to_string(max_list_entries) + " entries");
        return std::nullopt;
      }
      out.regions.push_back({at, host_.read32(at + mr::kind), host_.read32(at + mr::help),
                             static_cast<std::int32_t>(host_.read32(at + mr::cursor))});
      if (out.regions.back().kind == 0) return out;
    }
  }

 private:
  const Host& host_;
  std::vector<Finding>& problems_;
};

}  // namespace

// Findings are collected in the returned Records; the walk reads through the const host and writes
// nothing.
Records walk_records(const Host& host) {
  Records r;
  Walker w(host, r.problems);
  w.read_exports(r);
  w.read_gauges(r);
  return r;
}

// Uses a one-off walker that writes its findings into the caller's vector; returns nullopt when
// the list cannot be read to its end.
std::optional<MouseRegions> read_mouse_regions(const Host& host, std::uint32_t list, std::vector<Finding>& problems) {
  return Walker(host, problems).mouse_regions(list);
}

}  // namespace panel
