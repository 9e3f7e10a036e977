#include "host/report/page_html.h"

#include <map>
#include <set>
#include <stdexcept>

#include "host/emu/format.h"
#include "host/model/escape.h"
#include "host/render/png_still.h"
#include "host/report/page_assets.h"
#include "host/report/page_encoding.h"
#include "host/report/page_panels.h"

namespace report {
namespace {

using nlohmann::json;

// Every picture goes in with a transparent border this wide: the host counts
// pixels outside a picture as transparent when it resamples, while a canvas
// repeats the edge pixels; the border gives the canvas the host's rule.
constexpr int padding = 1;

std::string png_data_url(const render::Raster& picture) {
  render::Raster padded(picture.width + 2 * padding, picture.height + 2 * padding);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) padded.at(x + padding, y + padding) = picture.at(x, y);
  return "data:image/png;base64," + base64(render::encode_png(render::to_rgba(padded)));
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t value) {
  if (value > 0xFFFFFFFFu) throw std::runtime_error("page table too large");
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void put_lines(std::vector<std::uint8_t>& out, const std::vector<std::string>& texts) {
  std::string lines;
  for (std::size_t i = 0; i < texts.size(); ++i) (lines += i ? "\n" : "") += texts[i];
  put_u32(out, lines.size());
  out.insert(out.end(), lines.begin(), lines.end());
}

// Per variable its inputs as lines of text; per needle its readings as
// lines and its angles as byte planes, one for each input of its variable.
std::vector<std::uint8_t> pack_table(const render::PageTable& table) {
  std::vector<std::uint8_t> out;
  put_u32(out, table.variables.size());
  for (const render::PageVariable& v : table.variables) put_lines(out, v.raws);
  put_u32(out, table.needles.size());
  for (const render::PageNeedle& n : table.needles) {
    put_lines(out, n.readings);
    const std::vector<std::uint8_t> planes = byte_planes(n.degrees);
    out.insert(out.end(), planes.begin(), planes.end());
  }
  return out;
}

json config_json(const PageInput& in) {
  const render::PageTable& t = *in.table;
  json gauges = json::array();
  for (const render::PageGauge& g : t.gauges)
    gauges.push_back({{"name", model::escape(g.name)},
                      {"width", g.base->width},
                      {"height", g.base->height},
                      {"face", png_data_url(*g.base)}});
  json variables = json::array();
  for (const render::PageVariable& v : t.variables) {
    json specials = json::array();
    for (const render::PageSpecial& s : v.specials)
      specials.push_back({{"state", s.state}, {"raw", v.raws.at(s.state)}, {"label", s.label}});
    variables.push_back({{"id", v.id},
                         {"label", model::escape(v.label)},
                         {"low", v.raws.front()},
                         {"high", v.raws.at(v.count - 1)},
                         {"first", v.first},
                         {"step", v.step},
                         {"stepText", emu::shortest(v.step)},
                         {"count", v.count},
                         {"initial", v.initial},
                         {"specials", specials}});
  }
  json needles = json::array();
  for (const render::PageNeedle& n : t.needles)
    needles.push_back({{"gauge", n.gauge},
                       {"variable", n.variable},
                       {"resource", n.resource},
                       {"anchor", {n.where.anchor_x, n.where.anchor_y}},
                       {"target", {n.where.target_x, n.where.target_y}},
                       {"picture", png_data_url(n.picture->raster())}});
  json sweep = json::array();
  for (const render::PageSweepFrame& f : t.sweep) sweep.push_back({f.milliseconds, f.states});
  return {{"name", model::escape(in.title)},
          {"padding", padding},
          {"gauges", gauges},
          {"variables", variables},
          {"needles", needles},
          {"sweep", sweep},
          {"data", base64(deflate_raw(pack_table(t)))}};
}

// The trace panel shows each step's first service calls and counts the rest:
// a module that calls services without end would otherwise fill the page
// (65,536 calls on record came to 20 MB). `gaugehost trace --json` has them all.
json trace_shown(json trace) {
  const auto steps = trace.find("steps");
  if (steps == trace.end() || !steps->is_array()) return trace;
  for (json& step : *steps) {
    const auto calls = step.find("calls");
    if (calls == step.end() || !calls->is_array() || calls->size() <= trace_calls_shown) continue;
    const std::size_t hidden = calls->size() - trace_calls_shown;
    calls->erase(calls->begin() + trace_calls_shown, calls->end());
    step["calls_not_shown"] = hidden;
  }
  return trace;
}

// The panels show addresses as the command line prints them (0x10002010),
// not as JSON's decimal numbers.
bool names_an_address(const std::string& key) {
  static const std::set<std::string> keys = {"address",      "base",         "preferred_base", "entry",
                                             "table",        "header",       "element_list",   "child_list",
                                             "failure_list", "owner",        "scale_table",    "value_routine",
                                             "name_address", "import_table", "linkage"};
  return keys.contains(key) || key.ends_with("_address");
}
json addresses_in_hex(const json& j, bool address = false) {
  if (j.is_number_unsigned() && address) return emu::hex(j.get<std::uint64_t>());
  if (j.is_array()) {
    json out = json::array();
    for (const json& e : j) out.push_back(addresses_in_hex(e, address));
    return out;
  }
  if (!j.is_object()) return j;
  json out = json::object();
  for (const auto& [key, value] : j.items())
    out[key] = addresses_in_hex(value, names_an_address(key) || key == "routines" || (address && key != "words"));
  return out;
}

// Module text may be any bytes: invalid UTF-8 becomes U+FFFD.
std::string dump(const json& j, int indent) { return j.dump(indent, ' ', indent < 0, json::error_handler_t::replace); }

// JSON inside a <script> element: "</script" would end the element early
// and "<!--" change how it is parsed. A "<" can only stand inside a JSON
// string, where its escape means the same.
std::string script_safe(const std::string& json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (char c : json_text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

// One pass over the skeleton: "@KEY@" becomes its value, and values, which
// hold module text, are never searched for keys themselves.
std::string expand(std::string_view skeleton, const std::map<std::string_view, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = skeleton.find('@', at)) != std::string_view::npos;) {
    const std::size_t close = skeleton.find('@', open + 1);
    if (close == std::string_view::npos) break;
    const auto value = values.find(skeleton.substr(open + 1, close - open - 1));
    if (value == values.end()) {
      out += skeleton.substr(at, close - at);
      at = close;
      continue;
    }
    out += skeleton.substr(at, open - at);
    out += value->second;
    at = close + 1;
  }
  out += skeleton.substr(at);
  return out;
}

}  // namespace

std::string render_page(const PageInput& in) {
  if (!in.table) throw std::invalid_argument("page needs a table");
  const json trace = trace_shown(in.trace);
  return expand(page_html, {{"CSS", std::string(page_css)},
                            {"SCRIPT", std::string(page_js)},
                            {"TITLE", html_escape(model::escape(in.title))},
                            {"RECORDS", json_tables_html(addresses_in_hex(in.records))},
                            {"RECORDS_JSON", json_download_html(in.records, "inspect.json")},
                            {"TRACE", json_tables_html(addresses_in_hex(trace))},
                            {"TRACE_JSON", json_download_html(trace, "trace.json")},
                            {"CONFIG", script_safe(dump(config_json(in), -1))}});
}

}  // namespace report
