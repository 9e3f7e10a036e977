// The live page: one self-contained HTML file that shows the gauge as the
// host draws it, turning the needles' pictures by precomputed angles.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "host/render/page_table.h"
#include "host/render/raster.h"

namespace report {

// Service calls shown per lifecycle step in the trace panel; the rest are
// counted ("calls_not_shown").
inline constexpr std::size_t trace_calls_shown = 256;

struct PageInput {
  std::string title;                         // may be module-supplied: escaped on the way out
  const render::PageTable* table = nullptr;  // its gauges' static pictures drawn at scale 1
  nlohmann::json records;                    // shown as they are, in collapsible panels
  nlohmann::json trace;
};

std::string render_page(const PageInput& input);

}  // namespace report
