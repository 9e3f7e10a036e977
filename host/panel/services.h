// The host's service table: the entries a gauge module may call, by byte
// offset, with their names, argument counts and what the host does for each.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "host/panel/host.h"

namespace panel {

struct ServiceEntry {
  std::uint32_t entry;  // byte offset into the table (abi/host_services.h)
  std::string_view name;
  std::uint32_t arg_count;                    // stdcall: the trap removes this many words
  void (*handle)(Host&, const ServiceCall&);  // nullptr: nothing beyond recording
};

std::span<const ServiceEntry> services();
// The service at this byte offset, or nullptr for an entry the host does not offer.
const ServiceEntry* find_service(std::uint32_t entry);

// Entries per table; offsets beyond it lie outside the table.
inline constexpr std::uint32_t service_table_entries = 256;

}  // namespace panel
