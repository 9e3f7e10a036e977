// The entries of the host's service table that the module calls, by byte
// offset into the table. Shared with the emulated host, which builds its
// service table from the same offsets.
#pragma once
#include <cstdint>

namespace host_entry {
inline constexpr std::uint32_t query_element_tree = 96;
inline constexpr std::uint32_t install_element_tree = 100;
inline constexpr std::uint32_t initialize_element_tree = 104;
inline constexpr std::uint32_t update_element_tree = 108;
inline constexpr std::uint32_t generate_element_tree = 112;
inline constexpr std::uint32_t draw_element_tree = 116;
inline constexpr std::uint32_t kill_element_tree = 124;
inline constexpr std::uint32_t install_mouse_regions = 128;
inline constexpr std::uint32_t register_mouse_regions = 132;
inline constexpr std::uint32_t unregister_mouse_regions = 136;
inline constexpr std::uint32_t prepare_host_variable = 152;
}  // namespace host_entry
