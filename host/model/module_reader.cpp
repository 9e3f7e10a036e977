// Reads a module into the model through the byte offsets of module/layout.h,
// without running its code. Every pointer is checked against the image
// before it is followed, so a malformed module yields problems, not a crash.
#include <cstring>
#include <set>
#include <span>

#include "host/emu/format.h"
#include "host/model/module_model.h"
#include "module/host_services.h"
#include "module/layout.h"

namespace model {
namespace {

// The same per-gauge element budget the drawing walk keeps.
constexpr std::size_t max_elements = emu::max_elements_per_gauge;
// Resources listed with their contents; the bytes they may hand out in all
// are the image's own budget (the PE reader refuses past it).
constexpr std::size_t max_resource_sizes = 256;
constexpr std::uint32_t bitmap_type = 2, version_type = 16;

class Reader {
 public:
  Reader(const emu::Host& host, Module& m) : host_(host), m_(m) {}

  bool in_image(std::uint32_t address, std::uint32_t size) const {
    return address >= m_.base && std::uint64_t{address} - m_.base + size <= m_.image_size;
  }

  void problem(const std::string& id, Place place, const std::string& message) {
    m_.problems.push_back({Severity::error, id, std::move(place), message});
  }

  // A pointer field: true when it names `size` bytes inside the image.
  bool pointer_ok(std::uint32_t value, std::uint32_t size, Place place, const std::string& what) {
    if (in_image(value, size)) return true;
    problem("records.pointer", std::move(place),
            what + " " + emu::hex(value) + " does not point inside the module's image");
    return false;
  }

  // A list of 32-bit addresses ended by a zero word; nullopt when it runs
  // past the image or the entry limit.
  std::optional<std::vector<std::uint32_t>> list(std::uint32_t at, const std::string& what, Place place) {
    std::vector<std::uint32_t> entries;
    for (std::uint32_t a = at;; a += layout::word) {
      if (!in_image(a, layout::word)) {
        problem("records.list-unterminated", place, what + " runs past the end of the image without a zero word");
        return std::nullopt;
      }
      const std::uint32_t entry = host_.read32(a);
      if (entry == 0) return entries;
      if (entries.size() == emu::max_list_entries) {
        problem("records.list-unterminated", place,
                what + " has no zero word within " + std::to_string(emu::max_list_entries) + " entries");
        return std::nullopt;
      }
      entries.push_back(entry);
    }
  }

  emu::Point point(std::uint32_t at) const {
    return {static_cast<std::int32_t>(host_.read32(at + layout::pixel_point::x)),
            static_cast<std::int32_t>(host_.read32(at + layout::pixel_point::y))};
  }

  void read_file() {
    const pe::Image& image = host_.image();
    m_.base = host_.base();
    m_.preferred_base = image.preferred_base();
    m_.image_size = (image.image_size() + 0xFFF) / 0x1000 * 0x1000;
    m_.entry = image.entry_rva() ? m_.base + image.entry_rva() : 0;
    m_.characteristics = image.characteristics();
    m_.dll_characteristics = image.dll_characteristics();
    m_.sections = image.sections();
    m_.exports = image.exports();
    for (pe::Export& e : m_.exports) e.rva += m_.base;  // shown as addresses
    m_.export_dll_name = image.export_dll_name();
    m_.imported_dlls = image.imported_dlls();
    m_.relocation_count = image.relocated_words().size();
    m_.linkage = host_.linkage();
    m_.import_table = host_.import_table();
    read_tls();
  }

  // TLS callbacks run before the entry routine; a gauge has no business with them.
  void read_tls() {
    const std::uint32_t pe = host_.read32(m_.base + 0x3C);
    constexpr std::uint32_t tls_directory = 9;
    const std::uint32_t dirs = m_.base + pe + 24 + 96;
    if (!in_image(dirs + tls_directory * 8, 8) || host_.read32(m_.base + pe + 24 + 92) <= tls_directory) return;
    const std::uint32_t tls_rva = host_.read32(dirs + tls_directory * 8);
    if (tls_rva == 0 || !in_image(m_.base + tls_rva, 16)) return;
    std::uint32_t list = host_.read32(m_.base + tls_rva + 12);
    for (int i = 0; list && in_image(list, 4) && i < 64; ++i, list += 4) {
      const std::uint32_t callback = host_.read32(list);
      if (callback == 0) break;
      m_.tls_callbacks.push_back(callback);
    }
  }

  void read_exports() {
    // The file's own words: the services word is the host's to write later.
    const std::vector<std::uint8_t> file_image = host_.image().map(m_.base);
    auto file_word = [&](std::uint32_t address) {
      std::uint32_t v = 0;
      const std::uint32_t off = address - m_.base;
      if (off + 4 <= file_image.size()) std::memcpy(&v, &file_image[off], 4);
      return v;
    };
    if (in_image(m_.linkage, layout::linkage::size))
      for (std::uint32_t i = 0; i < layout::linkage::size; i += 4)
        m_.linkage_words.push_back({m_.linkage + i, host_.read32(m_.linkage + i)});
    else
      problem("records.pointer", {"", m_.linkage, "", ""}, "Linkage does not fit inside the image");
    if (in_image(m_.import_table, layout::import_table::size))
      for (std::uint32_t i = 0; i < layout::import_table::size; i += 4)
        m_.import_table_words.push_back({m_.import_table + i, file_word(m_.import_table + i)});
    else
      problem("records.pointer", {"", m_.import_table, "", ""}, "ImportTable does not fit inside the image");
  }

  void read_gauges() {
    if (m_.linkage_words.empty()) return;
    const auto headers =
        list(m_.linkage + layout::linkage::gauge_list, "gauge list", {"", m_.linkage, "gauge list", ""});
    if (!headers) return;
    for (std::uint32_t header : *headers) {
      if (!pointer_ok(header, layout::gauge_header::size, {"", m_.linkage, "gauge list", ""}, "gauge list entry"))
        continue;
      m_.gauges.push_back(read_gauge(header));
    }
  }

  Gauge read_gauge(std::uint32_t header) {
    namespace gh = layout::gauge_header;
    Gauge g;
    g.header = header;
    g.version = host_.read32(header + gh::version);
    g.name_address = host_.read32(header + gh::name);
    g.pixel_size = host_.read32(header + gh::pixel_size);
    g.elements_address = host_.read32(header + gh::elements);
    g.word40 = host_.read32(header + 40);
    for (std::size_t i = 0; i < std::size(gh::routines); ++i) g.routines[i] = host_.read32(header + gh::routines[i]);
    if (pointer_ok(g.name_address, 1, {"", header, "name", ""}, "gauge name")) {
      for (std::uint32_t a = g.name_address;; ++a) {
        if (!in_image(a, 1) || g.name.size() == 256) {
          problem("records.gauge-name", {"", header, "name", ""}, "gauge name has no terminating zero byte");
          break;
        }
        const char c = static_cast<char>(host_.read_bytes(a, 1)[0]);
        if (c == '\0') break;
        g.name.push_back(c);
      }
    }
    Seen seen;
    if (pointer_ok(g.elements_address, layout::word, {"", header, "element list", ""}, "element list"))
      walk(g, g.elements_address, 0, "", seen);
    return g;
  }

  // Records already walked, so that each is visited once.
  struct Seen {
    std::set<std::uint32_t> elements, lists;
  };

  void walk(Gauge& g, std::uint32_t list_address, int depth, const std::string& prefix, Seen& seen) {
    const Place list_place{"", list_address, "", ""};
    if (depth > emu::max_tree_depth) {
      problem("records.tree-depth", list_place,
              "element tree is deeper than " + std::to_string(emu::max_tree_depth) + " levels");
      return;
    }
    // A list reached again (a diamond, a ladder, a cycle) is reported once
    // here rather than once for every element it holds.
    if (!seen.lists.insert(list_address).second) {
      problem("records.element-reused", list_place,
              "element list at " + emu::hex(list_address) + " is reached a second time (at " +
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
        problem("records.element-reused", {"", address, "", ""},
                "element at " + emu::hex(address) + " is reached a second time (at " + place + ")");
        continue;
      }
      if (g.elements.size() == max_elements) {
        problem("records.too-many-elements", list_place,
                "gauge has more than " + std::to_string(max_elements) + " elements");
        return;
      }
      g.elements.push_back(read_element(address, depth, place));
      if (const std::uint32_t children = g.elements.back().children_address) {
        if (pointer_ok(children, layout::word, {"", address, "child list", ""}, "child list"))
          walk(g, children, depth + 1, place, seen);
      }
    }
  }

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
    e.word36 = host_.read32(addr + 36);
    e.children_address = host_.read32(addr + el::children);
    e.failures_address = host_.read32(addr + el::failures);
    e.flags = host_.read32(addr + el::flags);
    e.word52 = host_.read32(addr + 52);
    e.word56 = host_.read32(addr + 56);
    if (e.failures_address) read_failures(e);
    const std::uint32_t size = e.kind == el::kind_needle   ? layout::needle::size
                               : e.kind == el::kind_static ? layout::static_element::size
                                                           : el::header_size;
    if (e.kind != el::kind_needle && e.kind != el::kind_static) {
      problem("records.element-kind", {"", addr, "kind", ""},
              "element " + place + " has kind " + std::to_string(e.kind) + ", neither 0 (static image) nor 1 (needle)");
    } else if (!in_image(addr, size)) {
      problem("records.pointer", {"", addr, "", ""},
              "element " + place + " (" + std::to_string(size) + " bytes) runs past the end of the image");
      e.kind = ~0u;  // read no further fields
    } else if (e.kind == el::kind_static) {
      e.host_image = host_.read32(addr + layout::static_element::host_image);
    } else {
      read_needle(e);
    }
    return e;
  }

  void read_failures(Element& e) {
    const Place place{"", e.address, "failure list", ""};
    for (std::uint32_t at = e.failures_address;; at += layout::failure_entry::size) {
      if (!in_image(at, layout::failure_entry::size)) {
        problem("records.list-unterminated", place,
                "failure list runs past the end of the image without a (0, 0) entry");
        return;
      }
      const emu::Failure f{host_.read32(at + layout::failure_entry::key),
                           host_.read32(at + layout::failure_entry::action)};
      if (f == emu::Failure{}) return;
      if (e.failures.size() == emu::max_list_entries) {
        problem("records.list-unterminated", place,
                "failure list has no (0, 0) entry within " + std::to_string(emu::max_list_entries) + " entries");
        return;
      }
      e.failures.push_back(f);
    }
  }

  void read_needle(Element& e) {
    namespace nd = layout::needle;
    const std::uint32_t addr = e.address;
    e.source_id = host_.read32(addr + nd::source + layout::host_variable::id);
    e.value_routine = host_.read32(addr + nd::value_routine);
    e.second_point = point(addr + nd::second_point);
    e.scale_address = host_.read32(addr + nd::scale);
    e.scale_entries = host_.read32(addr + nd::scale_entries);
    if (e.scale_entries == 0) return;
    if (e.scale_entries > emu::max_scale_entries) {
      problem("records.scale-size", {"", addr, "scale entries", ""},
              "needle " + e.place + " claims " + std::to_string(e.scale_entries) + " scale entries, more than " +
                  std::to_string(emu::max_scale_entries));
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

  void read_resources() {
    const pe::Image& image = host_.image();
    m_.resources = image.resources();
    for (std::size_t i = 0; i < m_.resources.size(); ++i) {
      const pe::ResourceKey& r = m_.resources[i];
      if (i >= max_resource_sizes) break;
      const auto data = image.resource(r.type, r.id, r.language);
      m_.resource_sizes.push_back(data ? static_cast<std::uint32_t>(data->size()) : 0);
      if (!data) continue;
      if (r.type == bitmap_type && !m_.bitmap(r.id)) m_.bitmaps.push_back(read_bitmap(r.id, *data));
      if (r.type == version_type && !m_.version) {
        try {
          m_.version = pe::parse_version(*data);
        } catch (const std::exception& e) {
          problem("records.version", {}, std::string("version resource is malformed: ") + e.what());
        }
      }
    }
  }

  static Bitmap read_bitmap(std::uint32_t id, std::span<const std::uint8_t> d) {
    Bitmap b;
    b.id = id;
    b.size = static_cast<std::uint32_t>(d.size());
    if (d.size() < 40) return b;
    auto u32 = [&](std::size_t o) {
      return static_cast<std::uint32_t>(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24);
    };
    auto u16 = [&](std::size_t o) { return static_cast<std::uint16_t>(d[o] | d[o + 1] << 8); };
    b.header_size = u32(0);
    b.width = static_cast<std::int32_t>(u32(4));
    b.height = static_cast<std::int32_t>(u32(8));
    b.planes = u16(12);
    b.bits = u16(14);
    b.compression = u32(16);
    b.colours_used = u32(32);
    return b;
  }

 private:
  const emu::Host& host_;
  Module& m_;
};

}  // namespace

bool Element::is_needle() const { return kind == layout::element::kind_needle; }

const pe::Section* Module::section_of(std::uint32_t address) const {
  for (const pe::Section& s : sections)
    if (address >= base + s.rva && std::uint64_t{address} < std::uint64_t{base} + s.rva + s.virtual_size) return &s;
  return nullptr;
}

const Bitmap* Module::bitmap(std::uint32_t id) const {
  for (const Bitmap& b : bitmaps)
    if (b.id == id) return &b;
  return nullptr;
}

Module read_module(const emu::Host& host, const std::string& file) {
  Module m;
  m.file = file;
  Reader r(host, m);
  r.read_file();
  r.read_exports();
  r.read_gauges();
  r.read_resources();
  return m;
}

void read_mouse_regions(Module& module, emu::Host& host) {
  for (Gauge& g : module.gauges) {
    const Place install{"install routine of " + g.name, g.routines[1], "", ""};
    try {
      host.clear_calls();
      host.call_lifecycle(g.header, layout::gauge_header::install, 0);
    } catch (const emu::Error& e) {
      module.problems.push_back({Severity::error, "behaviour.call", install, e.what()});
      continue;
    }
    for (const emu::ServiceCall& c : host.calls()) {
      if (c.entry != host_entry::install_mouse_regions || g.mouse_regions) continue;
      try {
        g.mouse_regions = MouseRegions{c.args[0], emu::read_mouse_regions(host, c.args[0])};
      } catch (const emu::Error& e) {
        module.problems.push_back({Severity::error,
                                   "records.mouse-regions",
                                   {"", c.args[0], "", ""},
                                   std::string("the mouse region list cannot be read: ") + e.what()});
      }
    }
    try {
      host.call_lifecycle(g.header, layout::gauge_header::kill);
    } catch (const emu::Error& e) {
      module.problems.push_back(
          {Severity::error, "behaviour.call", {"kill routine of " + g.name, g.routines[6], "", ""}, e.what()});
    }
  }
  module.image_bytes_written = host.image_bytes_written();
}

}  // namespace model
