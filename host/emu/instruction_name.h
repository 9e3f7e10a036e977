// Names the x86 instructions a user-mode program may not execute, for the
// one line that refuses them.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace emu {

// The instruction at the start of `bytes` (up to 15 of them), e.g. "wrmsr",
// "mov to %cr4", "lgdt", "out"; for an instruction not in the table, its
// bytes in hex.
std::string instruction_name(std::span<const std::uint8_t> bytes);

}  // namespace emu
