// inspect's text: one labelled line per field, records named by what they are.
#include <cstdarg>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/report/model_names.h"
#include "host/report/module_views.h"

namespace report {

namespace {

using emu::hex;

// Coordinates are joined as "(x, y)", so a point at 3, -4 prints "(3, -4)".
std::string point(panel::Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Every line of the text view is written through this class; it holds the stream pointer only and
// never closes it.
class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out) {}
  // The attribute lets the compiler check arguments against the format, counting from 3 because
  // the implicit this is argument 1; "%*s" with an empty string writes indent spaces first.
  void line(int indent, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    std::fprintf(out_, "%*s", indent, "");
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
    std::fputc('\n', out_);
  }
  // The label is padded to 20 columns so values line up; a longer label pushes its value one space
  // past it.
  void field(int indent, const char* label, const std::string& value) {
    line(indent, "%-20s %s", label, value.c_str());
  }
  // A field of a record, labelled by its offset: "+88 value routine".
  void field(int indent, std::uint32_t offset, const char* label, const std::string& value) {
    field(indent, ("+" + std::to_string(offset) + " " + label).c_str(), value);
  }
  // A word of a record by its offset: "+4 init routine".
  void word(int indent, std::size_t offset, const char* label, std::uint32_t value) {
    // The offset is left-justified in three columns and the label in fifteen, so offsets 4 and 24
    // keep their labels aligned.
    line(indent, "+%-3zu %-15s %s", offset, label, hex(value).c_str());
  }

 private:
  std::FILE* out_;
};

std::string dotted(std::uint32_t ms, std::uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

void print_file(Printer& p, const Module& m) {
  p.field(0, "file", escape(m.file));
  // The base is tagged "(preferred)" when the module sits at its preferred base; otherwise the
  // preferred base is printed beside it.
  p.field(0, "base",
          hex(m.base) + (m.base == m.preferred_base ? " (preferred)" : " (preferred " + hex(m.preferred_base) + ")"));
  p.field(0, "image size", hex(m.image_size));
  p.field(0, "entry routine", m.entry ? hex(m.entry) : "none");
  p.field(0, "DLL characteristics",
          hex(m.dll_characteristics) + " " + dll_characteristics_names(m.dll_characteristics));
  p.field(0, "relocated words", std::to_string(m.relocation_count));
  p.line(0, "sections:");
  for (const pe::Section& s : m.sections)
    p.line(2, "%-8s at %s, %s bytes: %s", escape(s.name).c_str(), hex(m.base + s.rva).c_str(),
           hex(s.virtual_size).c_str(), section_flag_names(s.characteristics).c_str());
  p.field(0, "export directory name", "\"" + escape(m.export_dll_name) + "\"");
  p.line(0, "exports:");
  for (const pe::Export& e : m.exports)
    p.line(2, "@%u %-12s %s", e.ordinal, e.name.empty() ? "(by ordinal)" : escape(e.name).c_str(), hex(e.rva).c_str());
  // An empty list puts " none" on its heading line, so no entry lines follow.
  p.line(0, "imported DLLs:%s", m.imported_dlls.empty() ? " none" : "");
  for (const std::string& dll : m.imported_dlls) p.line(2, "%s", escape(dll).c_str());
  p.line(0, "TLS callbacks:%s", m.tls_callbacks.empty() ? " none" : "");
  for (std::uint32_t c : m.tls_callbacks) p.line(2, "%s", hex(c).c_str());
}

void print_exports(Printer& p, const Module& m) {
  // Each word is labelled by its index, so linkage_words can have at most eight entries and
  // import_table_words at most four; offsets are 4 * i, so word 6 shows at +24.
  static const char* linkage_labels[] = {"module id", "init routine", "deinit routine", "zero",
                                         "zero",      "zero",         "gauge list",     "gauge list"};
  p.line(0, "Linkage at %s:", hex(m.linkage).c_str());
  for (std::size_t i = 0; i < m.linkage_words.size(); ++i)
    p.word(2, 4 * i, linkage_labels[i], m.linkage_words[i].value);
  static const char* import_labels[] = {"service id", "services (file)", "terminator id", "terminator"};
  p.line(0, "ImportTable at %s:", hex(m.import_table).c_str());
  for (std::size_t i = 0; i < m.import_table_words.size(); ++i)
    p.word(2, 4 * i, import_labels[i], m.import_table_words[i].value);
}

namespace el = layout::element;
namespace gh = layout::gauge_header;
namespace nd = layout::needle;

void print_element(Printer& p, const Element& e) {
  // Each level of depth indents an element two more columns, and its fields sit two columns
  // further in.
  const int in = 4 + 2 * e.depth;
  p.line(in, "element %s: %s at %s", e.place.c_str(), element_kind_name(e.kind).c_str(), hex(e.address).c_str());
  const int f = in + 2;
  p.field(f, el::kind, "kind", std::to_string(e.kind) + " (" + element_kind_name(e.kind) + ")");
  p.field(f, el::resource, "resource", std::to_string(e.resource) + " (" + hex(e.resource) + ")");
  p.field(f, el::position, "position", point(e.position));
  p.field(f, el::zero_point, "zero point", point(e.zero_point));
  p.field(f, el::pivot, "pivot in bitmap", point(e.pivot));
  p.field(f, el::owner, "owner", hex(e.owner));
  p.field(f, el::zero_36, "zero", hex(e.word36));
  p.field(f, el::children, "child list", e.children_address ? hex(e.children_address) : "none");
  std::string failures = e.failures_address ? hex(e.failures_address) : "none";
  // After the list's address (or "none"), each failure read from it is appended as "(key k, action
  // a)".
  for (const panel::Failure& x : e.failures)
    failures += " (key " + std::to_string(x.key) + ", action " + std::to_string(x.action) + ")";
  p.field(f, el::failures, "failure list", failures);
  p.field(f, el::flags, "flags", hex(e.flags) + " " + bit_names(e.flags));
  p.field(f, el::zero_52, "zero", hex(e.word52));
  p.field(f, el::zero_56, "zero", hex(e.word56));
  if (e.is_static()) p.field(f, layout::static_element::host_image, "host image field", hex(e.host_image));
  // Only needles go on past this point, to their source variable, value routine and scale table.
  if (!e.is_needle()) return;
  p.field(f, nd::source, "source variable", std::to_string(e.source_id));
  p.field(f, nd::value_routine, "value routine", hex(e.value_routine));
  p.field(f, nd::second_point, "second point", point(e.second_point));
  p.field(f, nd::scale, "scale table", hex(e.scale_address));
  p.field(f, nd::scale_entries, "scale entries", std::to_string(e.scale_entries));
  // Scale entries are numbered from 1, unlike the list's zero-based index.
  for (std::size_t i = 0; i < e.scale.size(); ++i)
    p.line(f + 2, "%zu: reading %s at %s", i + 1, emu::shortest(e.scale[i].reading).c_str(),
           point(e.scale[i].point).c_str());
}

void print_gauge(Printer& p, const Gauge& g) {
  p.line(0, "gauge \"%s\", GaugeHeader at %s:", escape(g.name).c_str(), hex(g.header).c_str());
  p.field(2, gh::version, "version", std::to_string(g.version));
  p.field(2, gh::name, "name", hex(g.name_address) + " \"" + escape(g.name) + "\"");
  p.field(2, gh::elements, "element list", hex(g.elements_address));
  // The routine table gives each lifecycle routine's offset and name; g.routines is indexed the
  // same way.
  for (std::size_t i = 0; i < panel::lifecycle_routine_count; ++i)
    p.field(2, panel::lifecycle_routines[i].offset, std::string(panel::lifecycle_routines[i].name).c_str(),
            hex(g.routines[i]));
  p.field(2, gh::zero, "zero", hex(g.word40));
  p.field(2, gh::pixel_size, "size", std::to_string(g.pixel_size));
  p.line(2, "element tree:");
  for (const Element& e : g.elements) print_element(p, e);
  // Mouse regions are optional and, when present, are printed after the element tree with their
  // own address.
  if (g.mouse_regions) {
    p.line(2, "mouse regions at %s (from install):", hex(g.mouse_regions->address).c_str());
    for (const panel::MouseRegion& r : g.mouse_regions->regions)
      p.line(4, "kind %u, word at 20 %d, help %s", r.kind, r.cursor, hex(r.help).c_str());
  }
}

void print_resources(Printer& p, const Module& m) {
  p.line(0, "resources:");
  for (std::size_t i = 0; i < m.resources.size(); ++i) {
    const pe::ResourceKey& r = m.resources[i];
    // A resource whose index lies past resource_sizes prints "not read" instead of a byte count.
    std::string size = i < m.resource_sizes.size() ? std::to_string(m.resource_sizes[i]) + " bytes" : "not read";
    // Only type 2 resources are looked up as bitmaps, and dimensions are added only when m.bitmap
    // finds one for the id.
    if (const Bitmap* b = r.type == 2 ? m.bitmap(r.id) : nullptr)
      size += ", " + std::to_string(b->width) + " x " + std::to_string(b->height) + ", " + std::to_string(b->bits) +
              " bits per pixel";
    p.line(2, "%s %u, language %s: %s", resource_type_name(r.type).c_str(), r.id, hex(r.language).c_str(),
           size.c_str());
  }
  // Without version information the output ends after the resource list.
  if (!m.version) return;
  const pe::VersionInfo& v = *m.version;
  p.line(0, "version:");
  p.field(2, "file version", dotted(v.file_version_ms, v.file_version_ls));
  p.field(2, "product version", dotted(v.product_version_ms, v.product_version_ls));
  p.field(2, "flags", hex(v.flags) + " (mask " + hex(v.flags_mask) + ")");
  p.field(2, "operating system", hex(v.os));
  // Only file type 2 is named (DLL); other values print as bare numbers.
  p.field(2, "file type", std::to_string(v.file_type) + (v.file_type == 2 ? " (DLL)" : ""));
  p.line(2, "strings %s:", escape(v.string_table_key).c_str());
  for (const auto& [key, value] : v.strings) p.field(4, (escape(key) + ":").c_str(), escape(value));
}

}  // namespace

void print_text(std::FILE* out, const Module& m) {
  // The sections follow a fixed order: file, linkage and import table, each gauge, resources, then
  // the image-write count when recorded, then every problem found.
  Printer p(out);
  print_file(p, m);
  print_exports(p, m);
  for (const Gauge& g : m.gauges) print_gauge(p, g);
  print_resources(p, m);
  if (m.image_bytes_written)
    p.line(0, "the module wrote %llu bytes of its own image", static_cast<unsigned long long>(*m.image_bytes_written));
  for (const Finding& f : m.problems)
    p.line(0, "problem: %s: %s (%s)", f.id.c_str(), escape(f.message).c_str(), escape(f.place.text()).c_str());
}

}  // namespace report
