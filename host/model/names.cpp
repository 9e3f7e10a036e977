// Names for the numbers a listing shows.
#include <utility>

#include "abi/layout.h"
#include "host/model/module_model.h"

namespace model {
namespace {

// Names each set bit of `flags` that appears in `names`, in the list's order rather than bit
// order, then numbers whatever bits remain, lowest first, and gives "none" when nothing is set.
// For example, 0x0140 with the DLL list gives "DYNAMIC_BASE | NX_COMPAT", and 0x4003 with an empty
// list gives "bit 0 | bit 1 | bit 14".
template <class T>
std::string join_bits(T flags, std::initializer_list<std::pair<T, const char*>> names) {
  std::string out;
  for (const auto& [bit, name] : names) {
    if (!(flags & bit)) continue;
    if (!out.empty()) out += " | ";
    out += name;
    // Clearing each named bit keeps it out of the numbered remainder below.
    flags &= ~bit;
  }
  // Each pass shifts the leftover right by one, so `b` is the position of the bit being tested;
  // the loop stops as soon as no set bit remains.
  for (unsigned b = 0; flags; ++b, flags >>= 1)
    if (flags & 1) out += (out.empty() ? "bit " : " | bit ") + std::to_string(b);
  return out.empty() ? "none" : out;
}

}  // namespace

std::string resource_type_name(std::uint32_t type) {
  switch (type) {
    case 1: return "cursor";
    case 2: return "bitmap";
    case 3: return "icon";
    case 4: return "menu";
    case 5: return "dialog";
    case 6: return "string table";
    case 10: return "raw data";
    case 14: return "icon group";
    case 16: return "version";
    case 24: return "manifest";
  }
  // Any type not listed shows as its number, for example "type 12".
  return "type " + std::to_string(type);
}

std::string element_kind_name(std::uint32_t kind) {
  switch (kind) {
    case layout::element::kind_static: return "static image";
    case layout::element::kind_needle: return "needle";
  }
  return "kind " + std::to_string(kind);
}

std::string dll_characteristics_names(std::uint16_t flags) {
  using P = std::pair<std::uint16_t, const char*>;
  return join_bits<std::uint16_t>(
      flags,
      {P{0x0020, "HIGH_ENTROPY_VA"}, P{0x0040, "DYNAMIC_BASE"}, P{0x0080, "FORCE_INTEGRITY"}, P{0x0100, "NX_COMPAT"},
       P{0x0200, "NO_ISOLATION"}, P{0x0400, "NO_SEH"}, P{0x0800, "NO_BIND"}, P{0x1000, "APPCONTAINER"},
       P{0x2000, "WDM_DRIVER"}, P{0x4000, "GUARD_CF"}, P{0x8000, "TERMINAL_SERVER_AWARE"}});
}

// For example, 0x60000020 gives "code | execute | read".
std::string section_flag_names(std::uint32_t c) {
  using P = std::pair<std::uint32_t, const char*>;
  // The alignment nibble (bits 20-23) is a number, not flags.
  return join_bits<std::uint32_t>(
      c & ~0x00F00000u,
      {P{0x20, "code"}, P{0x40, "initialized data"}, P{0x80, "uninitialized data"}, P{0x02000000, "discardable"},
       P{0x10000000, "shared"}, P{0x20000000, "execute"}, P{0x40000000, "read"}, P{0x80000000, "write"}});
}

std::string bit_names(std::uint32_t flags) { return join_bits<std::uint32_t>(flags, {}); }

}  // namespace model
