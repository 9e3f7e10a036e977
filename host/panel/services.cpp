/*
 * Maps byte offsets in the host's service table to the entries the host offers, each with a name,
 * an argument count and an optional handler. The constant table holds the entries, and an index
 * built at compile time turns an offset into a word slot so that find_service can answer in
 * constant time. Only the element-tree install has a handler. It writes the host's image word into
 * the root element the module passed in.
 */
#include "host/panel/services.h"

#include <array>

#include "abi/host_services.h"
#include "abi/layout.h"
#include "host/emu/format.h"

namespace panel {
namespace {

// The element-tree install leaves the host's word for the background image
// in the root element, where the gauge reads it back.
void install_element_tree(Host& host, const ServiceCall& call) {
  // The first argument is the root element's address, and the word lands at that element's
  // host_image offset.
  const std::uint32_t field = host.options().image_field;
  host.write_for_module(call.args[0] + layout::static_element::host_image, &field, sizeof field,
                        "the host image field of the root element " + emu::hex(call.args[0]));
}

constexpr ServiceEntry table[] = {
    {host_entry::query_element_tree, "query element tree", 1, nullptr},
    {host_entry::install_element_tree, "install element tree", 2, install_element_tree},
    {host_entry::initialize_element_tree, "initialize element tree", 1, nullptr},
    {host_entry::update_element_tree, "update element tree", 1, nullptr},
    {host_entry::generate_element_tree, "generate element tree", 2, nullptr},
    {host_entry::draw_element_tree, "draw element tree", 1, nullptr},
    {host_entry::kill_element_tree, "kill element tree", 1, nullptr},
    {host_entry::install_mouse_regions, "install mouse regions", 3, nullptr},
    {host_entry::register_mouse_regions, "register mouse regions", 2, nullptr},
    {host_entry::unregister_mouse_regions, "unregister mouse regions", 2, nullptr},
    {host_entry::prepare_host_variable, "prepare host variable", 1, nullptr},
};

constexpr auto by_offset = [] {
  std::array<const ServiceEntry*, service_table_entries> index{};
  // Each entry goes into the slot for its offset in words; with four-byte words, offset 12 would
  // land in slot 3. Slots no entry names stay nullptr.
  for (const ServiceEntry& s : table) index[s.entry / layout::word] = &s;
  return index;
}();

}  // namespace

std::span<const ServiceEntry> services() { return table; }

const ServiceEntry* find_service(std::uint32_t entry) {
  // An offset that is not word-aligned or lies past the last slot returns nullptr without
  // indexing.
  if (entry % layout::word != 0 || entry / layout::word >= by_offset.size()) return nullptr;
  return by_offset[entry / layout::word];
}

}  // namespace panel
