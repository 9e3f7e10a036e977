// Calling the host: every call looks up the service table in ImportTable
// afresh, because the host may replace it at any time, even during a call.
#pragma once
#include <cstdint>

#include "abi/host_services.h"
#include "module_records.h"

namespace services {

inline HostServices* service_table() { return *static_cast<HostServices* const volatile*>(&ImportTable.services); }

// Calls the stdcall entry at byte offset `entry` of the host's table. While
// the host has not yet stored a table, nothing is called: a jump through
// address 0 would take the host's process down.
template <class... Args>
inline void call(std::uint32_t entry, Args... args) {
  static_assert(((sizeof(Args) == 4) && ...), "every argument is one 32-bit word");
  HostServices* table = service_table();
  if (table == nullptr) return;
  using Entry = void(__stdcall*)(Args...);
  reinterpret_cast<Entry>((*table)[entry / 4])(args...);
}

}  // namespace services
