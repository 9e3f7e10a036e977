// Puts an emulated 32-bit x86 CPU at privilege level 3 with flat user
// segments, as Windows runs a process: privileged and system instructions
// then fault instead of running silently (Unicorn starts at level 0).
#pragma once
#include <cstdint>

#include <unicorn/unicorn.h>

namespace emu {

inline constexpr std::uint16_t user_code_selector = 0x1B;  // GDT entry 3, RPL 3
inline constexpr std::uint16_t user_data_selector = 0x23;  // GDT entry 4, RPL 3
inline constexpr std::uint16_t fs_selector = 0x3B;         // GDT entry 7, RPL 3

// Writes a flat GDT at `gdt` (one mapped page, read-only to the module is
// enough: every descriptor is written already marked accessed, so loading a
// segment never writes it), then runs one `iretd` from `stub` (an executable
// page of its own, free to unmap afterwards) over a frame built below
// `stack_top`. Leaves CS/SS/DS/ES/FS/GS on the user selectors. Returns the
// emulator's error, or UC_ERR_OK.
// FS gets selector 0x3B: a level-3 data segment at `fs_base`, `fs_limit`
// bytes long.
uc_err enter_user_mode(uc_engine* uc, std::uint32_t gdt, std::uint32_t stub, std::uint32_t stack_top,
                       std::uint32_t fs_base, std::uint32_t fs_limit);

}  // namespace emu
