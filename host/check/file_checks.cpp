// The file family: what the Windows loader and a simulator machine make of
// the DLL before any gauge record is read.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "host/check/check.h"
#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/panel/finding_ids.h"
#include "host/winproc/process.h"

namespace check {
namespace {

// The two DllCharacteristics bits of the PE optional header tested below: 0x0040 lets Windows
// place the image at a random base, 0x0100 marks it compatible with data execution prevention.
constexpr std::uint16_t dynamic_base = 0x0040, nx_compat = 0x0100;

// Takes the string by value and lowercases it byte by byte; the cast through unsigned char keeps
// std::tolower defined for bytes above 0x7F.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Runtime DLLs a simulator machine lacks (the cross compilers' own, and the
// platform's C and C++ runtimes that ship with a compiler, not with the
// system, or only in a debug build), and the ones the system has but a
// gauge should not need.
enum class Runtime { none, missing, present, not_windows };
// The order of tests decides the class: compiler runtimes come first, then any name the process
// does not know as a system DLL is not_windows, and only system DLLs are matched against the C
// runtime prefixes; a system DLL matching none of them falls through to none.
Runtime runtime_kind(const std::string& dll) {
  if (winproc::is_compiler_runtime(dll)) return Runtime::missing;
  if (!winproc::is_system_dll(dll)) return Runtime::not_windows;
  const std::string d = lower(dll);
  // Prefix matching on the lowercased name lets the single "api-ms-win-crt-" entry cover every
  // API-set forwarder of the C runtime, whatever its case in the import table.
  for (const char* p : {"msvcrt.dll", "ucrtbase.dll", "api-ms-win-crt-"})
    if (d.starts_with(p)) return Runtime::present;
  return Runtime::none;
}

}  // namespace

// The export check runs first on purpose: run_all_checks stops when the first finding it sees is
// export_missing, since there are then no records to follow.
void check_file(const pe::Image& image, std::vector<Finding>& out) {
  auto add = [&](Severity s, const char* id, Place place, std::string message) {
    out.push_back({s, id, std::move(place), std::move(message)});
  };
  // Each of the two exports is looked up by name, so each absent one gives its own finding; an
  // export by ordinal only does not count.
  for (std::string_view name : {panel::linkage_export, panel::import_table_export}) {
    const auto& exports = image.exports();
    if (std::none_of(exports.begin(), exports.end(), [&](const pe::Export& e) { return e.name == name; }))
      add(Severity::error, panel::id::export_missing, {},
          "the module does not export " + std::string(name) + " by name");
  }
  // Without relocation words the image can only be mapped at its preferred base; otherwise it is
  // mapped once at another base so that a malformed relocation block shows up as an exception
  // here.
  if (image.relocated_words().empty()) {
    add(Severity::error, panel::id::relocations, {},
        "the module has no base relocations, so it cannot be loaded anywhere but " + emu::hex(image.preferred_base()));
  } else {
    // The trial base is 0x20000000 unless that is the preferred one, then 0x30000000; a module
    // preferring 0x10000000 is mapped at 0x20000000. Only whether map throws matters: the result
    // is dropped.
    const std::uint32_t other = image.preferred_base() == 0x20000000 ? 0x30000000 : 0x20000000;
    try {
      image.map(other);
    } catch (const std::exception& e) {
      add(Severity::error, panel::id::relocations, {}, std::string("relocating the module fails: ") + e.what());
    }
  }
  if (!(image.dll_characteristics() & dynamic_base))
    add(Severity::warning, panel::id::dynamicbase, {},
        "the DLL does not set DYNAMIC_BASE, so Windows will not move it at random");
  if (!(image.dll_characteristics() & nx_compat))
    add(Severity::warning, panel::id::nxcompat, {}, "the DLL does not set NX_COMPAT (data execution prevention)");
  // One warning per section that is both writable and executable, placed at its address under the
  // preferred base and named by the section.
  for (const pe::Section& s : image.sections())
    if (s.writable() && s.executable())
      add(Severity::warning, panel::id::wx_section, {"", image.preferred_base() + s.rva, "", s.name},
          "section " + s.name + " is both writable and executable");
  // Each imported DLL is graded once; only those of the none class have their individual functions
  // looked up in the process's import table.
  for (const std::string& dll : image.imported_dlls()) {
    const std::string& name = dll;
    switch (runtime_kind(dll)) {
      case Runtime::missing:
        add(Severity::error, panel::id::runtime_dll, {},
            "the module imports " + name + ", a runtime DLL that a simulator machine does not have");
        break;
      case Runtime::not_windows:
        add(Severity::error, panel::id::missing_dll, {},
            "the module imports " + name + ", a DLL Windows does not provide: Windows refuses to load it (error 126)");
        break;
      case Runtime::present:
        add(Severity::warning, panel::id::runtime_dll, {},
            "the module imports the C runtime " + name + ": a deployment risk a gauge does not need");
        break;
      case Runtime::none: {
        // Functions outside the process's table would stop the module where it calls them.
        std::vector<std::string> missing;
        // An import by ordinal (empty name) always counts as missing and is shown as "#" and its
        // ordinal; a named one counts when winproc::find_import does not find it, and its name
        // goes through model::escape before reaching the message.
        for (const pe::Import& imp : image.imports())
          if (imp.dll == dll && (imp.name.empty() || !winproc::find_import(dll, imp.name)))
            missing.push_back(imp.name.empty() ? "#" + std::to_string(imp.ordinal) : model::escape(imp.name));
        if (missing.empty()) break;
        std::string list;
        // The message names at most five functions, then a count: eight missing give "a, b, c, d,
        // e and 3 more".
        for (std::size_t i = 0; i < missing.size() && i < 5; ++i) list += (i ? ", " : "") + missing[i];
        if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
        add(Severity::warning, panel::id::import, {},
            "the module imports from " + name + " what this host does not provide: " + list);
        break;
      }
    }
  }
}

// Every address word of the records must be covered by a base relocation,
// or it names the wrong place once the module is loaded elsewhere.
void check_relocated_fields(const model::Module& m, const pe::Image& image, std::vector<Finding>& out) {
  // Every field would otherwise fail the lookup below, adding one error per address word on top of
  // the single one check_file gives.
  if (image.relocated_words().empty()) return;  // one finding says so already
  // Holds relocated words as offsets from the image base; fields are looked up as field_address -
  // m.base, so their addresses must be the ones the model read at m.base.
  const std::set<std::uint32_t> relocated(image.relocated_words().begin(), image.relocated_words().end());
  // A zero word is a null pointer and needs no relocation; any other value whose field offset is
  // not in the set gives an error placed at the field.
  auto need = [&](std::uint32_t field_address, std::uint32_t value, const char* field) {
    if (value == 0 || relocated.count(field_address - m.base)) return;
    out.push_back({Severity::error,
                   panel::id::relocation_missing,
                   {"", field_address, field, ""},
                   std::string("the address word ") + field + " has no base relocation"});
  };
  // Only Linkage slots 1 and 2 (init and deinit) and 6 and 7 (the gauge list) hold addresses;
  // slots whose name is null are skipped.
  for (std::size_t i = 0; i < m.linkage_words.size(); ++i) {
    static const char* names[] = {nullptr, "Linkage init", "Linkage deinit", nullptr,
                                  nullptr, nullptr,        "gauge list",     "gauge list"};
    if (names[i]) need(m.linkage_words[i].address, m.linkage_words[i].value, names[i]);
  }
  for (const model::Gauge& g : m.gauges) {
    namespace gh = layout::gauge_header;
    namespace el = layout::element;
    need(g.header + gh::name, g.name_address, "name");
    need(g.header + gh::elements, g.elements_address, "element list");
    for (std::size_t i = 0; i < panel::lifecycle_routine_count; ++i)
      need(g.header + panel::lifecycle_routines[i].offset, g.routines[i],
           std::string(panel::lifecycle_routines[i].name).c_str());
    for (const model::Element& e : g.elements) {
      // Each element's entry in the list that names it.
      need(e.list_slot, e.address, "element list entry");
      need(e.address + el::owner, e.owner, "owner");
      need(e.address + el::children, e.children_address, "child list");
      need(e.address + el::failures, e.failures_address, "failure list");
      // Only needles carry a value routine and a scale table; other kinds stop after the three
      // words every element has.
      if (!e.is_needle()) continue;
      need(e.address + layout::needle::value_routine, e.value_routine, "value routine");
      need(e.address + layout::needle::scale, e.scale_address, "scale table");
    }
  }
}

}  // namespace check
