// The sandbox's guards: hooks that stop the emulator, naming what happened,
// on every exhausted budget, bad memory access, CPU exception, port or
// system instruction, and that dispatch the host functions.
#include <unicorn/unicorn.h>

#include "host/emu/engine.h"
#include "host/emu/format.h"
#include "host/emu/instruction_name.h"

namespace emu {
namespace {

namespace ec = error_code;
using Engine = Sandbox::Engine;

void on_instruction(uc_engine*, std::uint64_t, std::uint32_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  ++e->total;
  if (++e->count > e->budgets.per_call)
    e->stop(ec::instructions, "ran past its budget of " + std::to_string(e->budgets.per_call) + " instructions");
  else if (e->total > e->budgets.all_calls)
    e->stop(ec::command_instructions, "ran past the budget of " + std::to_string(e->budgets.all_calls) +
                                          " instructions for all calls of this command together");
}

void on_return(uc_engine* uc, std::uint64_t, std::uint32_t, void*) { uc_emu_stop(uc); }

void on_trap(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
  static_cast<Engine*>(data)->host_function(static_cast<std::uint32_t>(address));
}

void on_import(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::uint64_t index = address - import_stubs;
  if (index < e->import_names.size())
    e->stop(ec::import_call, "called " + e->import_names[index] + ", which this host does not provide");
  else
    e->stop(ec::fetch, "jumped to " + hex(address) + " in the host's memory");
}

void on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  for (std::uint64_t a = address; a < address + static_cast<std::uint64_t>(size); ++a) {
    if (!e->in_image(a, 1) || e->written[a - e->base]) continue;
    e->written[a - e->base] = true;
    ++e->bytes_written;
  }
}

bool on_bad_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::string where = hex(address) + e->place(address);
  switch (type) {
    case UC_MEM_WRITE_PROT:
      e->stop(ec::write_protected,
              e->in_image(address, 1)
                  ? "wrote " + std::to_string(size) + " bytes into a read-only part of its own image at " + where
                  : "wrote to read-only host memory at " + where);
      break;
    case UC_MEM_FETCH_PROT: e->stop(ec::fetch, "executed outside the module's code at " + where); break;
    case UC_MEM_FETCH_UNMAPPED: e->stop(ec::fetch, "jumped to unmapped address " + where); break;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT: e->stop(ec::unmapped, "read unmapped or unreadable address " + where); break;
    default: e->stop(ec::unmapped, "wrote to unmapped address " + where); break;
  }
  return false;
}

void on_interrupt(uc_engine*, std::uint32_t intno, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
  // Traps (int N, int3, into) leave EIP after the instruction, faults on it.
  if (intno == 3 && e->byte_at(eip - 1) == 0xCC)
    return e->stop(ec::interrupt, "executed int3 (a breakpoint) at " + hex(eip - 1));
  if (intno == 4 && e->byte_at(eip - 1) == 0xCE) return e->stop(ec::interrupt, "executed into at " + hex(eip - 1));
  if (e->byte_at(eip - 2) == 0xCD && e->byte_at(eip - 1) == intno)
    return e->stop(ec::interrupt, "executed " + instruction_name(e->code_at(eip - 2)) + " at " + hex(eip - 2) +
                                      ", a system call this host does not offer");
  const std::string name = instruction_name(e->code_at(eip));
  switch (intno) {
    case 13:
      return e->stop(name == "in" || name == "out" || name == "ins" || name == "outs" ? ec::io : ec::privileged,
                     "executed " + name + " at " + hex(eip) + ", which user-mode code may not");
    case 0: return e->stop(ec::fault, "divided by zero (" + name + ") at " + hex(eip));
    case 6: return e->stop(ec::invalid, "executed an invalid instruction (" + name + ") at " + hex(eip));
    default:
      return e->stop(ec::fault,
                     "raised CPU exception " + std::to_string(intno) + " at " + hex(eip) + " (" + name + ")");
  }
}

std::uint32_t on_in(uc_engine*, std::uint32_t port, int, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
  e->stop(ec::io, "executed " + instruction_name(e->code_at(eip)) + " from port " + hex(port) + " at " + hex(eip) +
                      ", which user-mode code may not");
  return 0;
}

void on_out(uc_engine*, std::uint32_t port, int, std::uint32_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
  e->stop(ec::io, "executed " + instruction_name(e->code_at(eip)) + " to port " + hex(port) + " at " + hex(eip) +
                      ", which user-mode code may not");
}

void on_system_call(uc_engine*, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
  e->stop(ec::interrupt, "executed " + instruction_name(e->code_at(eip)) + " at " + hex(eip) +
                             ", a system call this host does not offer");
}

}  // namespace

void Sandbox::Engine::add_hooks() {
  uc_hook h;
  const auto check = [&](uc_err err, std::string_view what) {
    this->check(err, what);
    hooks.push_back(h);
  };
  // Every instruction but the return trap counts against the budgets.
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, 0, return_trap - 1),
        "hooking instructions");
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, return_trap + 1, 0xFFFF'FFFF),
        "hooking instructions");
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_trap), this, traps_begin, return_trap - 1),
        "hooking host functions");
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_return), this, return_trap, return_trap),
        "hooking the return trap");
  check(
      uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_import), this, import_stubs, region::host_end - 1),
      "hooking the import stubs");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_bad_access), this, 1, 0),
        "hooking memory faults");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
        "hooking CPU exceptions");
  // The emulator lets in/out pass at any privilege level, and treats
  // syscall/sysenter as hooks: each is refused here.
  check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_in), this, 1, 0, UC_X86_INS_IN), "hooking in");
  check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0, UC_X86_INS_OUT), "hooking out");
  for (uc_x86_insn insn : {UC_X86_INS_SYSCALL, UC_X86_INS_SYSENTER})
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_system_call), this, 1, 0, insn),
          "hooking system calls");
  for (const pe::Section& s : image.sections()) {
    if (!s.writable() || pe::virtual_extent(s) == 0) continue;
    const std::uint64_t first = std::uint64_t{base} + s.rva;
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_write), this, first,
                      first + round_to_page(pe::virtual_extent(s)) - 1),
          "hooking writes");
  }
}

void Sandbox::Engine::stop(std::string code, std::string why) {
  if (violation.empty()) {
    violation = std::move(why);
    violation_code = std::move(code);
  }
  uc_emu_stop(uc);
}

// A host function runs before its trap instruction does: the handler sees
// the call as it arrived, and a refusal stops it there.
void Sandbox::Engine::host_function(std::uint32_t address) {
  for (const FunctionBlock& block : functions) {
    if (address < block.first || address >= block.first + block.count * Sandbox::host_function_size) continue;
    if ((address - block.first) % Sandbox::host_function_size != 0)
      return stop(ec::fetch, "jumped into the middle of the host's service traps at " + hex(address));
    try {
      block.handler((address - block.first) / Sandbox::host_function_size);
    } catch (const Error& ex) {
      stop(ex.code, ex.what());
    } catch (const std::exception& ex) {
      stop(ec::other, ex.what());
    }
    return;
  }
  stop(ec::fetch, "jumped to " + hex(address) + " in the host's memory");
}

std::string Sandbox::Engine::place(std::uint64_t address) const {
  const pe::Section* s = section_at(address);
  return s ? " (section " + s->name + ")" : in_image(address, 1) ? " (the module's headers)" : "";
}

// Up to 15 bytes of code at `address`, fewer where the mapping ends.
std::vector<std::uint8_t> Sandbox::Engine::code_at(std::uint32_t address) const {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < 15; ++i) {
    std::uint8_t b;
    if (uc_mem_read(uc, address + i, &b, 1) != UC_ERR_OK) break;
    bytes.push_back(b);
  }
  return bytes;
}

std::uint8_t Sandbox::Engine::byte_at(std::uint32_t address) const {
  std::uint8_t b = 0;
  uc_mem_read(uc, address, &b, 1);
  return b;
}

}  // namespace emu
