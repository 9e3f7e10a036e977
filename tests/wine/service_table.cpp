/*
 * Stands in for the panel host's native service table: every one of the 64 slots points at a
 * stdcall routine that prints the call, and the known services decode their arguments through the
 * loaded module. service_table fills the slots and stores the module and background element in
 * file-level state that the routines read later. Each known call goes through record, which finds
 * its Entry, formats each argument with describe and, for the element-tree install, writes the
 * host image word. The first in-module region list a region service sees is remembered for
 * mouse_region_list.
 */
#include "service_table.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "abi/host_services.h"
#include "abi/layout.h"

namespace {

// How describe renders an argument: value as hex, regions named and remembered, variable decoded
// from its fields, record by the module's own description.
enum class Arg { record, value, regions, variable };

// Only the first count kinds in args are used; offset is the service's byte offset in the table.
struct Entry {
  std::uint32_t offset;
  const char* name;
  std::array<Arg, 3> args;
  unsigned count;
};

constexpr Entry entries[] = {
    {host_entry::query_element_tree, "query_element_tree", {Arg::record}, 1},
    {host_entry::install_element_tree, "install_element_tree", {Arg::record, Arg::value}, 2},
    {host_entry::initialize_element_tree, "initialize_element_tree", {Arg::record}, 1},
    {host_entry::update_element_tree, "update_element_tree", {Arg::record}, 1},
    {host_entry::generate_element_tree, "generate_element_tree", {Arg::record, Arg::value}, 2},
    {host_entry::draw_element_tree, "draw_element_tree", {Arg::record}, 1},
    {host_entry::kill_element_tree, "kill_element_tree", {Arg::record}, 1},
    {host_entry::install_mouse_regions, "install_mouse_regions", {Arg::regions, Arg::record, Arg::value}, 3},
    {host_entry::register_mouse_regions, "register_mouse_regions", {Arg::regions, Arg::record}, 2},
    {host_entry::unregister_mouse_regions, "unregister_mouse_regions", {Arg::regions, Arg::record}, 2},
    {host_entry::prepare_host_variable, "prepare_host_variable", {Arg::variable}, 1},
};

// Set by service_table and read by every entry, so only one table's module and background are live
// at a time.
LoadedModule* module_ = nullptr;
std::uint32_t background_ = 0;
std::uint32_t regions_ = 0;
void* table_[64];

std::string describe(Arg kind, std::uint32_t value) {
  switch (kind) {
    case Arg::value: {
      char text[16];
      // "0x" plus eight digits plus the terminator needs 11 bytes, so 16 always holds it.
      std::snprintf(text, sizeof text, "0x%08x", value);
      return text;
    }
    case Arg::regions:
      // The list reaches the host only through these calls: the first
      // address seen gets the name, and later calls must repeat it.
      if (!regions_ && module_->contains(value)) {
        regions_ = value;
        module_->name(value, "regions");
      }
      return module_->describe(value);
    case Arg::variable:
      // A variable that does not fit inside the module is shown as a plain address instead.
      if (!module_->contains(value, layout::host_variable::size)) return module_->describe(value);
      return "variable " + std::to_string(module_->word(value + layout::host_variable::id)) +
             (module_->zero_words(value, 4, layout::host_variable::size) == "zero" ? "" : " with non-zero fields");
    case Arg::record: break;
  }
  return module_->describe(value);
}

void record(std::uint32_t offset, std::array<std::uint32_t, 3> args) {
  for (const Entry& entry : entries) {
    if (entry.offset != offset) continue;
    std::string line = "  service " + std::to_string(offset) + " " + entry.name + "(";
    // For example install_mouse_regions prints "  service N install_mouse_regions(<regions>,
    // <record>, 0x00000005)", with N the offset in decimal; argument words past count are ignored.
    for (unsigned i = 0; i < entry.count; ++i) line += (i ? ", " : "") + describe(entry.args[i], args[i]);
    std::printf("%s)\n", line.c_str());
  }
  // Runs after the line is printed, so the module sees the host image field filled once install
  // returns; background_ is used directly as an address in this process.
  if (offset == host_entry::install_element_tree && background_ != 0) {
    auto* field = reinterpret_cast<volatile std::uint32_t*>(background_ + layout::static_element::host_image);
    *field = host_image_word;
  }
}

// Offset is a template argument because the native entries receive no context, so each service
// needs its own function address; the stdcall argument count must match what the module pushes.
template <std::uint32_t Offset>
void __stdcall entry1(std::uint32_t a) {
  record(Offset, {a, 0, 0});
}
template <std::uint32_t Offset>
void __stdcall entry2(std::uint32_t a, std::uint32_t b) {
  record(Offset, {a, b, 0});
}
template <std::uint32_t Offset>
void __stdcall entry3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  record(Offset, {a, b, c});
}

template <std::size_t Index>
void __stdcall unknown_entry() {
  // Slot Index sits at byte offset Index * 4, so slot 5 prints "service 20".
  std::printf("  service %u unknown entry\n", unsigned(Index * 4));
}

template <std::size_t... Index>
void fill_unknown(std::index_sequence<Index...>) {
  ((table_[Index] = reinterpret_cast<void*>(&unknown_entry<Index>)), ...);
}

template <std::uint32_t Offset, class Routine>
void set(Routine routine) {
  // Offset is a byte offset into 4-byte slots; Offset / 4 must stay below 64.
  table_[Offset / 4] = reinterpret_cast<void*>(routine);
}

}  // namespace

void* const* service_table(LoadedModule& module, std::uint32_t background) {
  module_ = &module;
  background_ = background;
  // Every slot gets a printer first; the known services then overwrite theirs, so no slot is left
  // null.
  fill_unknown(std::make_index_sequence<64>{});
  using namespace host_entry;
  set<query_element_tree>(entry1<query_element_tree>);
  set<install_element_tree>(entry2<install_element_tree>);
  set<initialize_element_tree>(entry1<initialize_element_tree>);
  set<update_element_tree>(entry1<update_element_tree>);
  set<generate_element_tree>(entry2<generate_element_tree>);
  set<draw_element_tree>(entry1<draw_element_tree>);
  set<kill_element_tree>(entry1<kill_element_tree>);
  set<install_mouse_regions>(entry3<install_mouse_regions>);
  set<register_mouse_regions>(entry2<register_mouse_regions>);
  set<unregister_mouse_regions>(entry2<unregister_mouse_regions>);
  set<prepare_host_variable>(entry1<prepare_host_variable>);
  return table_;
}

// Stays 0 until a region service passes an address inside the module; regions_ is not cleared by
// service_table.
std::uint32_t mouse_region_list() { return regions_; }
