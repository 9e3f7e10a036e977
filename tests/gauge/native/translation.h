// A routine of the gauge module, made runnable by this 64-bit process on the
// real CPU.
//
// The module is 32-bit code. Where the kernel offers a 32-bit user code
// segment a 64-bit process could far-call it in compatibility mode, but the
// machines this project runs on have none (neither the GDT's selector 0x23
// nor an LDT entry can be used under their hypervisor), so the routine's own
// instructions run in 64-bit mode instead, each one unchanged but for the few
// whose meaning depends on the mode:
//   - every memory operand gets the address-size prefix (0x67), so addresses
//     are computed in 32 bits exactly as in 32-bit mode, and an absolute
//     [disp32] operand, which 64-bit mode would read relative to RIP, is
//     re-encoded with a SIB byte as the absolute address it is;
//   - push, pop, leave and ret, which move 8 bytes in 64-bit mode, become
//     moves and `lea esp` steps of 4 bytes on the same 32-bit stack, and a
//     return jumps to the 32-bit return address found there;
//   - relative branches are re-aimed at the moved instructions;
//   - the one-byte inc/dec forms (REX prefixes in 64-bit mode) take their
//     ModRM forms.
// Every floating-point and SSE instruction, and so every exception the CPU
// raises or flag it sets under the host's control words, is the module's
// own. Anything else that would differ (calls, far or indirect jumps,
// instructions invalid in 64-bit mode, other stack operations) is refused
// with an error naming it: the value routines are leaves that use none.
#pragma once
#include <cstdint>
#include <string>

#include "tests/gauge/native/module_image.h"

namespace native {

class Translation {
 public:
  // Translates the code reachable from `entry` (an address in `image`)
  // without branching out of it; throws std::runtime_error naming the first
  // instruction it cannot carry over. The image must stay mapped while the
  // translation runs: its absolute operands point into it.
  Translation(const ModuleImage& image, std::uint32_t entry);
  ~Translation();
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  // Where to jump, with a 32-bit stack frame {return address, argument}.
  const void* entry() const { return code_; }
  // Instructions of the routine that were carried over (all reachable ones).
  unsigned instructions() const { return instructions_; }

 private:
  std::uint8_t* code_ = nullptr;
  std::size_t size_ = 0;
  unsigned instructions_ = 0;
};

}  // namespace native
