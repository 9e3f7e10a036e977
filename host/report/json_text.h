// Every JSON document a command prints, laid out one way: two-space
// indents, and bytes that are not UTF-8 replaced rather than refused.
#pragma once
#include <cstdio>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace report {

std::string json_text(const nlohmann::json& document);
// The document and a newline.
void print_json(std::FILE* out, const nlohmann::json& document);

}  // namespace report
