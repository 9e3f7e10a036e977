// Byte layout of every record the module shares with its host.
//
// Plain integer constants, so the 32-bit module (which checks its structs
// against them at compile time) and the 64-bit host-side tools (which read
// the records through them) agree on one definition.
#pragma once
#include <cstdint>

namespace layout {

inline constexpr std::uint32_t word = 4;

namespace pixel_point {
inline constexpr std::uint32_t size = 8, x = 0, y = 4;
}  // namespace pixel_point

namespace host_variable {
inline constexpr std::uint32_t size = 28, id = 0, value = 12;
}  // namespace host_variable

namespace linkage {
inline constexpr std::uint32_t size = 32, module_id = 0, init = 4, deinit = 8, gauge_list = 24;
inline constexpr std::uint32_t module_id_value = 0x13;
}  // namespace linkage

namespace import_table {
inline constexpr std::uint32_t size = 16, service_id = 0, services = 4;
inline constexpr std::uint32_t service_id_value = 0x0F;
}  // namespace import_table

namespace gauge_header {
inline constexpr std::uint32_t size = 88, version = 0, name = 4, elements = 8, query = 12, install = 16,
                               initialize = 20, update = 24, generate = 28, draw = 32, kill = 36, zero = 40,
                               pixel_size = 44;
inline constexpr std::uint32_t version_value = 610;
// Offsets of the seven lifecycle routines, in the order the header lists them.
inline constexpr std::uint32_t routines[] = {query, install, initialize, update, generate, draw, kill};
}  // namespace gauge_header

namespace element {
inline constexpr std::uint32_t header_size = 60, kind = 0, resource = 4, position = 8, zero_point = 16, pivot = 24,
                               owner = 32, zero_36 = 36, children = 40, failures = 44, flags = 48, zero_52 = 52,
                               zero_56 = 56;
inline constexpr std::uint32_t kind_static = 0, kind_needle = 1;
}  // namespace element

namespace static_element {
inline constexpr std::uint32_t size = 80, host_image = 60;
}  // namespace static_element

namespace mouse_region {
inline constexpr std::uint32_t size = 44, kind = 0, cursor = 20, help = 24;
}  // namespace mouse_region

namespace scale_point {
inline constexpr std::uint32_t size = 24, point = 0, reading = 8, host = 16;
}  // namespace scale_point

namespace needle {
inline constexpr std::uint32_t size = 224, source = 60, value_routine = 88, second_point = 104, scale = 112,
                               scale_entries = 116;
// The source variable's current value, as the value routines read it.
inline constexpr std::uint32_t source_value = source + host_variable::value;
}  // namespace needle

namespace failure_entry {
inline constexpr std::uint32_t size = 8, key = 0, action = 4;
}  // namespace failure_entry

}  // namespace layout
