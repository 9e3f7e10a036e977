/*
 * Holds one Capstone handle for 32-bit x86 for the object's lifetime. decode turns the first
 * instruction of a byte span into its text and id, or into "(bad)" plus up to four hex bytes.
 */
#include "host/emu/disassembler.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <stdexcept>

namespace emu {

Disassembler::Disassembler() {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK)
    throw std::runtime_error("the disassembler does not start");
  handle_ = handle;
}

Disassembler::~Disassembler() {
  csh handle = handle_;
  cs_close(&handle);
}

Decoded Disassembler::decode(std::span<const std::uint8_t> bytes, std::uint32_t address) const {
  cs_insn* insn = nullptr;
  if (cs_disasm(handle_, bytes.data(), bytes.size(), address, 1, &insn) == 1) {
    Decoded d{insn->mnemonic, insn->id};
    if (insn->op_str[0]) d.text += std::string(" ") + insn->op_str;
    cs_free(insn, 1);
    return d;
  }
  // What objdump says of bytes that decode to nothing, and the first few of them.
  Decoded d{"(bad)", 0};
  // Room for one " xx" group and its terminator.
  char hex[4];
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    d.text += hex;
  }
  return d;
}

}  // namespace emu
