// The page's skeleton, style sheet and script, built in from page.html,
// page.css and page.js beside this file.
#pragma once
#include <string_view>

namespace report {

extern const std::string_view page_html, page_css, page_js;

}  // namespace report
