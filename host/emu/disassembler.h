// x86 instructions as text, for the one line that names the instruction at
// fault: Capstone's decoder, in Intel syntax as Capstone writes it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace emu {

// An instruction of the code, where it lies and as text: what a fault names.
struct Instruction {
  std::uint32_t address = 0;
  std::string text;  // "fld qword ptr [eax + 0x10]"
};

// One decoded instruction.
struct Decoded {
  std::string text;   // "fld qword ptr [eax + 0x10]"; "(bad) 0f ff" when nothing decodes
  unsigned kind = 0;  // Capstone's instruction id (x86_insn), 0 when nothing decodes
};

class Disassembler {
 public:
  Disassembler();
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // The instruction at the start of `bytes` (up to 15 of them), decoded as
  // if it lay at `address` (which relative operands are shown against).
  Decoded decode(std::span<const std::uint8_t> bytes, std::uint32_t address) const;

 private:
  std::size_t handle_ = 0;  // Capstone's csh
};

}  // namespace emu
