// Walks the records from Linkage down the element tree; every address is
// printed by name, so a relocation that missed a word shows up.
#include <cstdio>
#include <string>

#include "abi/layout.h"
#include "panel_host.h"

namespace L = layout;

namespace {

// Reads x then y as signed words, so a negative coordinate keeps its sign, as in "(-3,12)".
std::string point(const LoadedModule& m, std::uint32_t at) {
  return "(" + std::to_string(m.signed_word(at + L::pixel_point::x)) + "," +
         std::to_string(m.signed_word(at + L::pixel_point::y)) + ")";
}

// An element list "[a, b]"; unnamed entries get the given name in turn.
std::string element_list(LoadedModule& m, std::uint32_t list, const char* first_name) {
  // A null list or one outside the image is printed through describe and never read.
  if (list == 0 || !m.contains(list)) return m.describe(list);
  std::string text = "[";
  // At most eight entries are read, so a list without its zero terminator stops here and prints
  // "(no end)" instead of running on through memory.
  for (std::uint32_t at = list, n = 0; n < 8; at += 4, ++n) {
    std::uint32_t element = m.word(at);
    if (element == 0) return text + "]";
    // Only the first entry is named, and only if it has no name yet, so the callers' names flow
    // down the tree: the header's list names "background", the background's names "subdial", the
    // subdial's names "main".
    if (n == 0 && first_name && !m.named(element) && m.contains(element)) m.name(element, first_name);
    text += (n ? ", " : "") + m.describe(element);
  }
  return text + " (no end)]";
}

// Yields 0 for a null list or one whose first word lies outside the image; each caller's contains
// check then stops the walk.
std::uint32_t first_entry(const LoadedModule& m, std::uint32_t list) {
  return list && m.contains(list, 4) ? m.word(list) : 0;
}

// An earlier name always wins, so naming twice from different reports keeps the first.
void name_once(LoadedModule& m, std::uint32_t address, const char* name) {
  if (address && !m.named(address) && m.contains(address)) m.name(address, name);
}

void report_element(LoadedModule& m, std::uint32_t e, const char* name, const char* child_name) {
  using namespace L::element;
  std::uint32_t failures = m.word(e + L::element::failures);
  // Naming before printing lets describe show "failures" on this line and on later ones.
  name_once(m, failures, "failures");
  std::printf(
      "%s: kind %u, resource %u, position %s, point 16 %s, pivot %s, owner %s, "
      "word 36 %u, children %s, failures %s, flags %s, words 52-59 %s\n",
      name, m.word(e + kind), m.word(e + resource), point(m, e + position).c_str(), point(m, e + zero_point).c_str(),
      point(m, e + pivot).c_str(), m.describe(m.word(e + owner)).c_str(), m.word(e + 36),
      element_list(m, m.word(e + children), child_name).c_str(), m.describe(failures).c_str(),
      hex(m.word(e + flags)).c_str(), m.zero_words(e, 52, L::element::header_size).c_str());
}

// Nothing is printed when the table's entries would not all fit inside the image. For two entries
// the line reads "(x,y)=r (x,y)=r", each reading at 17 significant digits so equal doubles print
// equally.
void report_scale(LoadedModule& m, std::uint32_t table, std::uint32_t entries, const char* name) {
  if (!m.contains(table, entries * L::scale_point::size)) return;
  std::string text;
  bool host_zero = true;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint32_t at = table + i * L::scale_point::size;
    char reading[32];
    double value;
    std::uint64_t bits = m.quad(at + L::scale_point::reading);
    __builtin_memcpy(&value, &bits, 8);
    std::snprintf(reading, sizeof reading, "%.17g", value);
    text += (i ? " " : "") + point(m, at + L::scale_point::point) + "=" + reading;
    // Every entry's host field must be zero for the line to say "zero"; one non-zero entry flips
    // it.
    host_zero = host_zero && m.quad(at + L::scale_point::host) == 0;
  }
  std::printf("%s: %s, host fields %s\n", name, text.c_str(), host_zero ? "zero" : "non-zero");
}

void report_needle(LoadedModule& m, std::uint32_t e, const char* name, const char* scale_name) {
  using namespace L::needle;
  std::uint32_t table = m.word(e + scale), entries = m.word(e + scale_entries);
  // The table is named before the printf so its describe shows the scale name, not an offset.
  name_once(m, table, scale_name);
  std::printf(
      "%s needle: source %u, source words %s, value routine %s, words 92-103 %s, "
      "second point %s, scale %s, %u entries, words 120-223 %s\n",
      name, m.word(e + source), m.zero_words(e + source, 4, L::host_variable::size).c_str(),
      m.section_kind(m.word(e + value_routine)).c_str(), m.zero_words(e, 92, 104).c_str(),
      point(m, e + second_point).c_str(), m.describe(table).c_str(), entries, m.zero_words(e, 120, size).c_str());
  report_scale(m, table, entries, scale_name);
}

}  // namespace

// Walks Linkage to the header, the background, the sub-dial and then the main needle, each step
// guarded by a size check, and returns early with the later fields left 0.
GaugeRecords report_records(LoadedModule& m, std::uint32_t linkage, std::uint32_t import_table) {
  // Aggregate order sets linkage and import_table; every other record starts at 0.
  GaugeRecords r{linkage, import_table};
  r.header = m.word(linkage + L::linkage::gauge_list);
  name_once(m, r.header, "header");
  // The gauge list is read in place at Linkage's gauge_list field; its first word is the header
  // read above, which has just been named.
  std::printf("Linkage: id %s, init %s, deinit %s, words 12-23 %s, gauges %s\n",
              hex(m.word(linkage + L::linkage::module_id)).c_str(),
              m.section_kind(m.word(linkage + L::linkage::init)).c_str(),
              m.section_kind(m.word(linkage + L::linkage::deinit)).c_str(),
              m.zero_words(linkage, 12, L::linkage::gauge_list).c_str(),
              element_list(m, linkage + L::linkage::gauge_list, nullptr).c_str());
  std::printf("ImportTable: id %s, end %u %u\n", hex(m.word(import_table + L::import_table::service_id)).c_str(),
              m.word(import_table + 8), m.word(import_table + 12));
  if (!m.contains(r.header, L::gauge_header::size)) return r;

  using namespace L::gauge_header;
  std::uint32_t h = r.header;
  std::printf("header: version %u, name \"%s\", elements %s, word 40 %u, size %u, words 48-87 %s\n",
              m.word(h + version), m.text(m.word(h + name)).c_str(),
              element_list(m, m.word(h + elements), "background").c_str(), m.word(h + 40), m.word(h + pixel_size),
              m.zero_words(h, 48, size).c_str());
  // The seven names follow the order of gauge_header::routines.
  static const char* const routine_names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
  std::string routines;
  for (unsigned i = 0; i < 7; ++i)
    routines +=
        std::string(i ? ", " : "") + routine_names[i] + " " + m.section_kind(m.word(h + L::gauge_header::routines[i]));
  std::printf("header routines: %s\n", routines.c_str());

  r.background = first_entry(m, m.word(h + elements));
  if (!m.contains(r.background, L::static_element::size)) return r;
  // The background's first child is named "subdial" here, before r.subdial is read below.
  report_element(m, r.background, "background", "subdial");
  std::printf("background host words: %s\n",
              m.zero_words(r.background, L::static_element::host_image, L::static_element::size).c_str());

  r.subdial = first_entry(m, m.word(r.background + L::element::children));
  if (!m.contains(r.subdial, L::needle::size)) return r;
  report_element(m, r.subdial, "subdial", "main");
  report_needle(m, r.subdial, "subdial", "subdial scale");

  r.main = first_entry(m, m.word(r.subdial + L::element::children));
  if (!m.contains(r.main, L::needle::size)) return r;
  report_element(m, r.main, "main", nullptr);
  report_needle(m, r.main, "main", "main scale");

  std::uint32_t failures = m.word(r.subdial + L::element::failures);
  // The table must have room for at least two entries. The walk prints at most eight pairs and
  // stops after the all-zero pair, which is printed too, as in "(3,1) (0,0)".
  if (m.contains(failures, 2 * L::failure_entry::size)) {
    std::string text;
    for (std::uint32_t at = failures, n = 0; n < 8; at += L::failure_entry::size, ++n) {
      std::uint32_t key = m.word(at + L::failure_entry::key), action = m.word(at + L::failure_entry::action);
      text += (n ? " (" : "(") + std::to_string(key) + "," + std::to_string(action) + ")";
      if (key == 0 && action == 0) break;
    }
    std::printf("failures: %s\n", text.c_str());
  }
  return r;
}
