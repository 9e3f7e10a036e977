// The floating-point states a panel host's thread may be in when it calls a
// module: the x87 control word and MXCSR, by name or as numbers. The first
// named state, what a Windows thread starts with, is the reference.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace panel {

struct FpuState {
  std::string name;  // a named state's name, or the two words as --fpu writes them
  std::uint16_t x87_control_word = 0x027F;
  std::uint32_t mxcsr = 0x1F80;
  std::string about;  // where a host is found in it; empty for a state given as numbers
  // "windows (x87 0x027f, MXCSR 0x1f80)"; a state given as numbers is its numbers alone.
  std::string text() const;
};

// Every named state, the reference first.
std::span<const FpuState> named_fpu_states();
const FpuState& windows_fpu_state();

// NAME, or CW[,MXCSR] (decimal or 0x hex; MXCSR 0x1f80 when left out).
// Throws std::invalid_argument naming what was wanted (not the text).
FpuState parse_fpu_state(std::string_view text);

// The names, comma-separated, for help and messages.
std::string fpu_state_names();

}  // namespace panel
