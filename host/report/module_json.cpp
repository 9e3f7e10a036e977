// inspect's JSON document (shape in docs/json.md). Addresses and words are
// numbers; text from the module is escaped as in the text view.
#include <cmath>
#include <nlohmann/json.hpp>

#include "host/model/escape.h"
#include "host/report/model_names.h"
#include "host/report/module_views.h"

namespace report {

using nlohmann::json;

// JSON has no NaN or infinity, so those become the strings "nan", "inf" and "-inf"; finite values
// stay numbers.
json number_json(double value) {
  if (std::isfinite(value)) return value;
  return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
}

json instruction_json(const std::optional<emu::Instruction>& at) {
  // An absent instruction is written as null.
  if (!at) return nullptr;
  return {{"address", at->address}, {"text", at->text}};
}

// The error's message is escaped like module text, alongside the instruction it stopped at or
// null.
json error_json(const emu::Error& e) {
  return {{"code", e.code}, {"message", escape(e.what())}, {"instruction", instruction_json(e.instruction)}};
}

// place holds only the parts the finding has, plus its text, which is always present; degrees and
// fix appear only when set.
json finding_json(const Finding& f) {
  json place = json::object();
  if (!f.place.routine.empty()) place["routine"] = escape(f.place.routine);
  if (f.place.address) place["address"] = *f.place.address;
  if (!f.place.field.empty()) place["field"] = escape(f.place.field);
  if (!f.place.section.empty()) place["section"] = escape(f.place.section);
  if (!f.place.gauge.empty()) place["gauge"] = escape(f.place.gauge);
  if (!f.place.needle.empty()) place["needle"] = f.place.needle;
  if (!f.place.raw.empty()) place["raw"] = f.place.raw;
  place["text"] = escape(f.place.text());
  json j = {{"severity", panel::severity_name(f.severity)},
            {"id", f.id},
            {"place", place},
            {"message", escape(f.message)},
            {"instruction", instruction_json(f.instruction)}};
  if (f.degrees) j["degrees"] = *f.degrees;
  if (!f.fix.empty()) j["fix"] = f.fix;
  return j;
}

namespace {

json point_json(panel::Point p) { return json::array({p.x, p.y}); }

json words_json(const std::vector<Word>& words) {
  json out = json::array();
  // Writes just each word's value, in order.
  for (const Word& w : words) out.push_back(w.value);
  return out;
}

// Writes the fields every element has, then host_image for kind 0, and the source, value routine,
// second point and scale for needles.
json element_json(const Element& e) {
  json j = {{"place", e.place},
            {"address", e.address},
            {"kind", e.kind},
            {"kind_name", element_kind_name(e.kind)},
            {"resource", e.resource},
            {"position", point_json(e.position)},
            {"zero_point", point_json(e.zero_point)},
            {"pivot", point_json(e.pivot)},
            {"owner", e.owner},
            {"child_list", e.children_address},
            {"failure_list", e.failures_address},
            {"flags", e.flags}};
  json failures = json::array();
  for (const panel::Failure& f : e.failures) failures.push_back({{"key", f.key}, {"action", f.action}});
  j["failures"] = failures;
  if (e.kind == 0) j["host_image"] = e.host_image;
  if (e.is_needle()) {
    j["source_variable"] = e.source_id;
    j["value_routine"] = e.value_routine;
    j["second_point"] = point_json(e.second_point);
    j["scale_table"] = e.scale_address;
    j["scale_entries"] = e.scale_entries;
    json scale = json::array();
    // Readings go through number_json because a scale reading may be non-finite.
    for (const panel::ScaleEntry& s : e.scale)
      scale.push_back({{"point", point_json(s.point)}, {"reading", number_json(s.reading)}});
    j["scale"] = scale;
  }
  return j;
}

json gauge_json(const Gauge& g) {
  json routines = json::object();
  // Each routine is keyed by the name of the lifecycle routine at the same index as in g.routines.
  for (std::size_t i = 0; i < panel::lifecycle_routine_count; ++i)
    routines[std::string(panel::lifecycle_routines[i].name)] = g.routines[i];
  json elements = json::array();
  for (const Element& e : g.elements) elements.push_back(element_json(e));
  json j = {{"header", g.header},   {"name", escape(g.name)}, {"name_address", g.name_address},
            {"version", g.version}, {"size", g.pixel_size},   {"element_list", g.elements_address},
            {"routines", routines}, {"elements", elements},   {"mouse_regions", nullptr}};
  // mouse_regions stays null unless the gauge has them.
  if (g.mouse_regions) {
    json regions = json::array();
    // Each region's cursor is written under the key word20.
    for (const panel::MouseRegion& r : g.mouse_regions->regions)
      regions.push_back({{"address", r.address}, {"kind", r.kind}, {"word20", r.cursor}, {"help", r.help}});
    j["mouse_regions"] = {{"address", g.mouse_regions->address}, {"regions", regions}};
  }
  return j;
}

json version_json(const pe::VersionInfo& v) {
  auto dotted = [](std::uint32_t ms, std::uint32_t ls) {
    // Splits the two 32-bit halves into four 16-bit parts: ms 0x00010002 and ls 0x00030004 give
    // [1, 2, 3, 4].
    return json::array({ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF});
  };
  json strings = json::array();
  for (const auto& [k, val] : v.strings) strings.push_back({{"key", escape(k)}, {"value", escape(val)}});
  json translations = json::array();
  for (const auto& [lang, cp] : v.translations) translations.push_back({{"language", lang}, {"code_page", cp}});
  return {{"file_version", dotted(v.file_version_ms, v.file_version_ls)},
          {"product_version", dotted(v.product_version_ms, v.product_version_ls)},
          {"flags_mask", v.flags_mask},
          {"flags", v.flags},
          {"os", v.os},
          {"file_type", v.file_type},
          {"file_subtype", v.file_subtype},
          {"string_table", escape(v.string_table_key)},
          {"strings", strings},
          {"translations", translations}};
}

}  // namespace

json to_json(const Module& m) {
  json sections = json::array();
  // Section addresses are absolute, base plus RVA, while export addresses below stay RVAs.
  for (const pe::Section& s : m.sections)
    sections.push_back({{"name", escape(s.name)},
                        {"address", m.base + s.rva},
                        {"size", s.virtual_size},
                        {"characteristics", s.characteristics},
                        {"flags", section_flag_names(s.characteristics)}});
  json exports = json::array();
  for (const pe::Export& e : m.exports)
    exports.push_back({{"ordinal", e.ordinal}, {"name", escape(e.name)}, {"address", e.rva}});
  json imports = json::array();
  for (const std::string& d : m.imported_dlls) imports.push_back(escape(d));
  json gauges = json::array();
  for (const Gauge& g : m.gauges) gauges.push_back(gauge_json(g));
  json resources = json::array();
  for (std::size_t i = 0; i < m.resources.size(); ++i) {
    const pe::ResourceKey& r = m.resources[i];
    // The size is null when resource_sizes has no entry at this index.
    json j = {{"type", r.type},
              {"type_name", resource_type_name(r.type)},
              {"id", r.id},
              {"language", r.language},
              {"size", i < m.resource_sizes.size() ? json(m.resource_sizes[i]) : json(nullptr)}};
    // Bitmap details are added only for resources of type 2 that m.bitmap finds.
    if (const Bitmap* b = r.type == 2 ? m.bitmap(r.id) : nullptr)
      j["bitmap"] = {{"width", b->width},   {"height", b->height},           {"bits", b->bits},
                     {"planes", b->planes}, {"compression", b->compression}, {"colours_used", b->colours_used}};
    resources.push_back(j);
  }
  json problems = json::array();
  for (const Finding& f : m.problems) problems.push_back(finding_json(f));
  // Optional module fields such as version, entry_failure and image_bytes_written appear as null
  // when absent.
  return {{"file", escape(m.file)},
          {"base", m.base},
          {"preferred_base", m.preferred_base},
          {"image_size", m.image_size},
          {"entry", m.entry},
          {"dll_characteristics", m.dll_characteristics},
          {"dll_characteristics_names", dll_characteristics_names(m.dll_characteristics)},
          {"relocated_words", m.relocation_count},
          {"sections", sections},
          {"export_name", escape(m.export_dll_name)},
          {"exports", exports},
          {"imports", imports},
          {"tls_callbacks", m.tls_callbacks},
          {"linkage", {{"address", m.linkage}, {"words", words_json(m.linkage_words)}}},
          {"import_table", {{"address", m.import_table}, {"words", words_json(m.import_table_words)}}},
          {"gauges", gauges},
          {"resources", resources},
          {"version", m.version ? version_json(*m.version) : json(nullptr)},
          {"problems", problems},
          {"entry_failure", m.entry_failure ? json(escape(*m.entry_failure)) : json(nullptr)},
          {"image_bytes_written", m.image_bytes_written ? json(*m.image_bytes_written) : json(nullptr)}};
}

}  // namespace report
