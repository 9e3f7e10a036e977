// The page's records and trace panels: a JSON document as nested HTML
// tables a person can read, the document itself kept for download.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace report {

// An object as a table of keys and values, an array of objects as a table
// with a column per key, an array of plain values as one line; text escaped
// for HTML (module text must already be escaped for a terminal).
std::string json_tables_html(const nlohmann::json& document);

// A link that saves `document` as `file_name`, working without script.
std::string json_download_html(const nlohmann::json& document, const std::string& file_name);

}  // namespace report
