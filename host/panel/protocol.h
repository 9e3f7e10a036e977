// The panel protocol's facts, named once for the host, its checks and its
// views: the exports a module offers, the routines the host calls, the
// language its bitmaps are looked up in and their transparent colour. Record offsets are abi/layout.h's.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "abi/layout.h"

namespace panel {

inline constexpr std::string_view linkage_export = "Linkage";
inline constexpr std::string_view import_table_export = "ImportTable";
// Linkage's two module-wide routines.
inline constexpr std::string_view module_init = "ModuleInit";
inline constexpr std::string_view module_deinit = "ModuleDeinit";

// A gauge header's lifecycle routines, in the order the host calls them.
struct LifecycleRoutine {
  std::string_view name;  // "query", "install", ...
  std::uint32_t offset;   // in the gauge header
  bool takes_argument;    // install and generate take one word
};
inline constexpr LifecycleRoutine lifecycle_routines[] = {{"query", layout::gauge_header::query, false},
                                                          {"install", layout::gauge_header::install, true},
                                                          {"initialize", layout::gauge_header::initialize, false},
                                                          {"update", layout::gauge_header::update, false},
                                                          {"generate", layout::gauge_header::generate, true},
                                                          {"draw", layout::gauge_header::draw, false},
                                                          {"kill", layout::gauge_header::kill, false}};
inline constexpr std::size_t lifecycle_routine_count = std::size(lifecycle_routines);
static_assert(lifecycle_routine_count == std::size(layout::gauge_header::routines));

// Index of a lifecycle routine by name (install_routine ...), for Gauge::routines.
inline constexpr std::size_t query_routine = 0, install_routine = 1, initialize_routine = 2, update_routine = 3,
                             generate_routine = 4, draw_routine = 5, kill_routine = 6;

// The routine at this gauge header offset, or nullptr.
constexpr const LifecycleRoutine* lifecycle_routine(std::uint32_t offset) {
  for (const LifecycleRoutine& r : lifecycle_routines)
    if (r.offset == offset) return &r;
  return nullptr;
}

// A needle's routine, as messages name it: "value routine of needle 8192",
// by the needle's bitmap resource, as `gaugehost read` names needles.
inline constexpr std::string_view value_routine = "value routine";
inline std::string value_routine_of(std::uint32_t needle_resource) {
  return std::string(value_routine) + " of needle " + std::to_string(needle_resource);
}

// Bitmaps are looked up in this language (English, United States).
inline constexpr std::uint32_t bitmap_language = 0x0409;

// The host leaves undrawn every pixel whose palette colour is black, in
// whichever palette entry: black is the one transparent colour of a
// module's bitmaps.
constexpr bool transparent_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return red == 0 && green == 0 && blue == 0;
}

}  // namespace panel
