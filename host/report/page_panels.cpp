/*
 * Renders any JSON document as nested HTML tables for the page's panels, plus a download link that
 * carries the whole document. put dispatches on shape and recurses: objects become two-column
 * field tables, arrays of objects become row tables with shared columns, arrays of plain values
 * become one comma-separated line, and any other array becomes a list numbered from 0. All keys
 * and text pass through html_escape on the way out.
 */
#include "host/report/page_panels.h"

#include <algorithm>
#include <set>
#include <vector>

#include "host/report/page_encoding.h"

namespace report {
namespace {

using nlohmann::json;

// The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, since module text can
// hold any bytes.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

bool plain(const json& j) { return !j.is_object() && !j.is_array(); }

void put(std::string& out, const json& j);

// Text shows as it is, unless a control character would go to the page
// raw: then as JSON writes it, escaped.
bool printable(const std::string& s) {
  // Bytes 0x80 and above pass through the unsigned cast, so only the C0 controls and DEL make a
  // string be shown escaped.
  return std::none_of(s.begin(), s.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7F; });
}

// Null prints as "none"; numbers, booleans and strings holding controls go through dump, so such a
// string appears quoted with JSON escapes.
void put_plain(std::string& out, const json& j) {
  if (j.is_null())
    out += "<span class=\"none\">none</span>";
  else if (j.is_string() && printable(j.get<std::string>()))
    out += html_escape(j.get<std::string>());
  else
    out += html_escape(dump(j));
}

void put_object(std::string& out, const json& j) {
  out += "<table class=\"fields\">";
  for (const auto& [key, value] : j.items()) {
    out += "<tr><th scope=\"row\">" + html_escape(key) + "</th><td>";
    put(out, value);
    out += "</td></tr>";
  }
  out += "</table>";
}

// Rows of objects share their columns, in the order keys first appear, the
// plain ones first: a nested table in a cell makes its row tall.
void put_rows(std::string& out, const json& j) {
  std::vector<std::string> columns;
  std::set<std::string> nested;
  for (const json& row : j)
    for (const auto& [key, value] : row.items()) {
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
      // A key is nested if any row has a non-empty array or an object under it; an empty array
      // prints as "none" and stays among the plain columns.
      if (!plain(value) && !(value.is_array() && value.empty())) nested.insert(key);
    }
  // stable_partition keeps the first-appearance order within each group: rows {a:1, b:{}} and
  // {c:2} give columns a, b, c, which become a, c, b.
  std::stable_partition(columns.begin(), columns.end(), [&](const std::string& c) { return !nested.contains(c); });
  out += "<table class=\"rows\"><thead><tr>";
  for (const std::string& c : columns) out += "<th scope=\"col\">" + html_escape(c) + "</th>";
  out += "</tr></thead><tbody>";
  for (const json& row : j) {
    out += "<tr>";
    for (const std::string& c : columns) {
      out += "<td>";
      // A row lacking a column still gets an empty cell, so every row has as many cells as the
      // header.
      if (const auto cell = row.find(c); cell != row.end()) put(out, *cell);
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table>";
}

void put(std::string& out, const json& j) {
  if (plain(j)) return put_plain(out, j);
  if (j.is_object()) return put_object(out, j);
  // An empty array shows as "none", as null does, since it has no rows or values to lay out.
  if (j.empty()) return put_plain(out, nullptr);
  bool objects = true, plains = true;
  for (const json& e : j) objects = objects && e.is_object(), plains = plains && plain(e);
  if (objects) return put_rows(out, j);
  if (plains) {
    std::string line;
    for (const json& e : j) {
      if (!line.empty()) line += ", ";
      put_plain(line, e);
    }
    out += line;
    return;
  }
  // Numbering from 0 makes each item's number match its index in the JSON array.
  out += "<ol start=\"0\">";
  for (const json& e : j) {
    out += "<li>";
    put(out, e);
    out += "</li>";
  }
  out += "</ol>";
}

}  // namespace

std::string json_tables_html(const json& document) {
  std::string out;
  put(out, document);
  return out;
}

std::string json_download_html(const json& document, const std::string& file_name) {
  // The file is the document indented by two with a final newline, base64-encoded into a data URL
  // so the page needs no server to offer it.
  const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  return "<a class=\"download\" download=\"" + html_escape(file_name) + "\" href=\"data:application/json;base64," +
         base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) + "\">Download " +
         html_escape(file_name) + "</a>";
}

}  // namespace report
