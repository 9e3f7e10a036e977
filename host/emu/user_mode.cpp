#include "host/emu/user_mode.h"

#include <array>

namespace emu {
namespace {

// A flat 4 GiB descriptor: base 0, limit 0xFFFFF in 4 KiB units, 32-bit.
constexpr std::uint64_t flat(std::uint8_t access) {
  return 0xFFFFull | std::uint64_t{access} << 40 | std::uint64_t{0xCF} << 48;
}
// A byte-granular 32-bit data segment at level 3 (access 0xF3) over `base`.
constexpr std::uint64_t user_data(std::uint32_t base, std::uint32_t limit) {
  return (limit & 0xFFFFull) | std::uint64_t{base & 0xFFFFFF} << 16 | 0xF3ull << 40 |
         std::uint64_t{(limit >> 16) & 0xF} << 48 | 0x4ull << 52 | std::uint64_t{base >> 24} << 56;
}

constexpr std::uint16_t kernel_code = 0x08, kernel_data = 0x10;

}  // namespace

uc_err enter_user_mode(uc_engine* uc, std::uint32_t gdt, std::uint32_t stub, std::uint32_t stack_top,
                       std::uint32_t fs_base, std::uint32_t fs_limit) {
  // Access bytes, accessed bit set: code and data at level 0, then at level
  // 3, then FS's segment.
  const std::array<std::uint64_t, 8> gdt_entries = {
      0, flat(0x9B), flat(0x93), flat(0xFB), flat(0xF3), 0, 0, user_data(fs_base, fs_limit - 1)};
  uc_err err = uc_mem_write(uc, gdt, gdt_entries.data(), sizeof gdt_entries);
  if (err != UC_ERR_OK) return err;
  // As Windows runs a process: the OS saves the SSE state (OSFXSR, without
  // which fxsave leaves out MXCSR and its mask, and a fast-math runtime's
  // start-up reads the mask as 0) and takes SIMD exceptions (OSXMMEXCPT).
  std::uint64_t cr4 = 0;
  if ((err = uc_reg_read(uc, UC_X86_REG_CR4, &cr4)) != UC_ERR_OK) return err;
  cr4 |= 0x200 | 0x400;
  if ((err = uc_reg_write(uc, UC_X86_REG_CR4, &cr4)) != UC_ERR_OK) return err;
  const uc_x86_mmr gdtr{0, gdt, sizeof gdt_entries - 1, 0};
  if ((err = uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr)) != UC_ERR_OK) return err;
  // At level 0 the stack segment takes only a level-0 selector, so start
  // there and let iretd drop to level 3 with its frame.
  std::uint32_t sel = kernel_data;
  for (uc_x86_reg r : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES})
    if ((err = uc_reg_write(uc, r, &sel)) != UC_ERR_OK) return err;
  sel = kernel_code;
  if ((err = uc_reg_write(uc, UC_X86_REG_CS, &sel)) != UC_ERR_OK) return err;

  const std::uint8_t iretd = 0xCF;
  const std::uint32_t after = stub + 1;  // where level 3 begins: the emulator stops there
  const std::uint32_t frame[] = {after, user_code_selector, 0x202, stack_top - 0x10, user_data_selector};
  std::uint32_t esp = stack_top - 0x10 - sizeof frame;
  if ((err = uc_mem_write(uc, stub, &iretd, 1)) != UC_ERR_OK) return err;
  if ((err = uc_mem_write(uc, esp, frame, sizeof frame)) != UC_ERR_OK) return err;
  if ((err = uc_reg_write(uc, UC_X86_REG_ESP, &esp)) != UC_ERR_OK) return err;
  // Stopped by `until`: a count would make the next start flush every
  // translation (and Unicorn 2.0.1 clears its whole 1 GiB code buffer then).
  if ((err = uc_emu_start(uc, stub, after, 0, 0)) != UC_ERR_OK) return err;

  sel = user_data_selector;
  for (uc_x86_reg r : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_GS})
    if ((err = uc_reg_write(uc, r, &sel)) != UC_ERR_OK) return err;
  sel = fs_selector;
  if ((err = uc_reg_write(uc, UC_X86_REG_FS, &sel)) != UC_ERR_OK) return err;
  std::uint32_t cs = 0;
  uc_reg_read(uc, UC_X86_REG_CS, &cs);
  return cs == user_code_selector ? UC_ERR_OK : UC_ERR_EXCEPTION;
}

}  // namespace emu
