// The state each call begins in: fixed, or drawn from a seed (CallState).
#include "host/emu/engine.h"

namespace emu {
namespace {

// EFLAGS' arithmetic flags: CF, PF, AF, ZF, SF, OF.
constexpr std::uint32_t arithmetic_flags = 0x08D5;

// SplitMix64: a short, well-mixed stream from any seed, the same on every machine.
std::uint64_t next_word(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E37'79B9'7F4A'7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBull;
  return z ^ (z >> 31);
}

}  // namespace

void Sandbox::set_call_state(CallState state) {
  Engine& e = *engine_;
  if (!state.seed) {
    e.scratch_values[0] = 0xEAEAEAEA;
    e.scratch_values[1] = 0xECECECEC;
    e.scratch_values[2] = 0xEDEDEDED;
    e.eflags = 0x202;
    e.stack_fill.clear();
    e.vector_fill.clear();
    return;
  }
  std::uint64_t stream = *state.seed;
  for (std::uint32_t& v : e.scratch_values) v = static_cast<std::uint32_t>(next_word(stream));
  // IF and the reserved bit 1 set, DF clear, as the calling convention has them.
  e.eflags = 0x202 | (static_cast<std::uint32_t>(next_word(stream)) & arithmetic_flags);
  // The vector registers too: every one is the caller's to clobber.
  e.vector_fill.assign(call_state_vector_registers, {});
  for (auto& reg : e.vector_fill)
    for (std::size_t i = 0; i < reg.size(); i += 8) {
      const std::uint64_t word = next_word(stream);
      for (std::size_t b = 0; b < 8; ++b) reg[i + b] = (word >> (8 * b)) & 0xFF;
    }
  e.stack_fill.resize(call_state_stack_bytes);
  for (std::size_t i = 0; i < e.stack_fill.size(); i += 8) {
    const std::uint64_t word = next_word(stream);
    for (std::size_t b = 0; b < 8 && i + b < e.stack_fill.size(); ++b) e.stack_fill[i + b] = (word >> (8 * b)) & 0xFF;
  }
}

}  // namespace emu
