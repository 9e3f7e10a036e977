/*
 * Formats every printed JSON document with two-space indents, writing non-ASCII text as is and
 * replacing bytes that are not valid UTF-8 instead of throwing. print_json adds a trailing
 * newline.
 */
#include "host/report/json_text.h"

#include <nlohmann/json.hpp>

namespace report {

std::string json_text(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void print_json(std::FILE* out, const nlohmann::json& document) {
  const std::string text = json_text(document) + '\n';
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace report
