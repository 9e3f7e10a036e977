// The sandbox's guards: hooks that stop the emulator, naming what happened,
// on every exhausted budget, bad memory access, CPU exception, port or
// system instruction, and that dispatch the host functions.
#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include "host/emu/engine.h"
#include "host/emu/format.h"

namespace emu {
namespace {

namespace ec = error_code;
using Engine = Sandbox::Engine;

// Message text for the per-call budget, shared by the instruction hook, which stops the emulator,
// and by charge, which throws.
std::string per_call_overrun(const Engine& e) {
  return "ran past its budget of " + std::to_string(e.budgets.per_call) + " instructions a call";
}
std::string all_calls_overrun(const Engine& e) {
  return "ran past the budget of " + std::to_string(e.budgets.all_calls) +
         " instructions for all calls of this command together";
}

void on_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  // A single unsigned compare checks both bounds: an address below base wraps to a huge difference
  // and fails. So last_in_image only ever holds an address inside the image.
  if (address - e->base < e->image_size) e->last_in_image = static_cast<std::uint32_t>(address);
  // total grows before count is tested, and the per-call budget is tested first. When both budgets
  // are passed on the same instruction, the per-call one is reported.
  ++e->total;
  if (++e->count > e->budgets.per_call)
    e->stop(ec::instructions, per_call_overrun(*e));
  else if (e->total > e->budgets.all_calls)
    e->stop(ec::command_instructions, all_calls_overrun(*e));
}

// The return trap lies outside on_instruction's ranges, so reaching it costs no budget.
void on_return(uc_engine* uc, std::uint64_t, std::uint32_t, void*) { uc_emu_stop(uc); }

void on_trap(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
  static_cast<Engine*>(data)->host_function(static_cast<std::uint32_t>(address));
}

void on_import(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  // Stubs are one byte each, so the offset from import_stubs is the import's index. A jump past
  // the last bound stub is treated as a stray fetch, not an import call.
  const std::uint64_t index = address - import_stubs;
  if (index < e->import_names.size())
    e->stop(ec::import_call, "called " + e->import_names[index] + ", which this host does not provide");
  else
    e->stop(ec::fetch, "jump to " + hex(address) + " in the host's memory");
}

// Counts distinct image bytes at the module's first write to each: two 4-byte writes to one word
// add 4, not 8. Bytes outside the image are skipped.
void on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  for (std::uint64_t a = address; a < address + static_cast<std::uint64_t>(size); ++a) {
    if (!e->in_image(a, 1) || e->written[a - e->base]) continue;
    e->written[a - e->base] = true;
    ++e->bytes_written;
  }
}

// Hooked from a little below the lowest caller's frame (a call without
// arguments) to the stack top, so that a write starting below a frame and
// reaching into it is seen too; lower writes never reach the callback.
constexpr std::uint32_t caller_frame_hook_begin = call_esp - 16;

void on_stack_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  // Writes ending at or below caller_frame stay in the routine's own frame and pass. Only a write
  // whose last byte reaches caller_frame or above stops the run.
  if (address + static_cast<std::uint64_t>(size) <= e->caller_frame) return;
  // Named as the routine saw the address when it was called.
  const std::int64_t offset = static_cast<std::int64_t>(address) - (call_esp - 4);
  const std::string at_entry = offset < 0 ? "esp-" + std::to_string(-offset) : "esp+" + std::to_string(offset);
  // Counts the argument words between call_esp and caller_frame. With caller_frame at call_esp + 8
  // there are 2, and a write at call_esp + 8 is the first byte past them.
  const std::uint32_t words = (e->caller_frame - call_esp) / 4;
  e->stop(ec::caller_frame, "write of " + std::to_string(size) + " byte" + (size == 1 ? "" : "s") + " at " +
                                hex(address) + " ([" + at_entry + "] at entry) into its caller's frame, above its " +
                                std::to_string(words) + " argument word" + (words == 1 ? "" : "s"));
}

bool on_bad_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* data) {
  auto* e = static_cast<Engine*>(data);
  const std::uint64_t field = address - e->fs.base;
  // The unsigned difference puts addresses below the fs base out of range. Inside [mapped, limit)
  // the access hits an fs field the host does not provide, and it is reported by that field's name
  // rather than as a plain unmapped access.
  if (field >= e->fs.mapped && field < e->fs.limit)
    return e->stop(ec::unmapped, "access to " + std::string(e->fs.field) + " fs:[" + pe::hex(field, 4) +
                                     "], which this host does not provide"),
           false;
  const std::string where = hex(address) + e->place(address);
  const std::string bytes = std::to_string(size) + " byte" + (size == 1 ? "" : "s");
  switch (type) {
    case UC_MEM_WRITE_PROT:
      e->stop(ec::write_protected, e->in_image(address, 1)
                                       ? "write of " + bytes + " into a read-only part of its own image at " + where
                                       : "write of " + bytes + " to read-only host memory at " + where);
      break;
    case UC_MEM_FETCH_PROT: e->stop(ec::fetch, "execution outside the module's code at " + where); break;
    case UC_MEM_FETCH_UNMAPPED: e->stop(ec::fetch, "jump to unmapped address " + where); break;
    case UC_MEM_READ_UNMAPPED: e->stop(ec::unmapped, "read of unmapped address " + where); break;
    case UC_MEM_READ_PROT: e->stop(ec::unmapped, "read of unreadable address " + where); break;
    // Every remaining access type, such as UC_MEM_WRITE_UNMAPPED, lands here and is worded as a
    // write.
    default: e->stop(ec::unmapped, "write of " + bytes + " to unmapped address " + where); break;
  }
  // Returning false leaves the access unhandled, so the emulator ends the run; stop has already
  // recorded why.
  return false;
}

bool is_port_instruction(unsigned kind) {
  switch (kind) {
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD: return true;
  }
  return false;
}

// The fault names the instruction (Engine::at_fault); this says what it did.
void on_interrupt(uc_engine*, std::uint32_t intno, void* data) {
  auto* e = static_cast<Engine*>(data);
  // The instruction is decoded from the last address run inside the image, not from the
  // exception's EIP. Before any image instruction has run, kind stays 0, matches no case, and the
  // vector number decides.
  const unsigned kind = e->last_in_image ? e->decode(*e->last_in_image).kind : 0;
  switch (kind) {
    case X86_INS_INT3: return e->stop(ec::interrupt, "a breakpoint");
    case X86_INS_INTO: return e->stop(ec::interrupt, "an overflow trap");
    case X86_INS_INT:
    case X86_INS_INT1: return e->stop(ec::interrupt, "a system call this host does not offer");
  }
  if (is_port_instruction(kind)) return e->stop(ec::io, "port input or output, which user-mode code may not do");
  // These are the CPU's vector numbers: 13 general protection, 0 divide error, 6 invalid opcode.
  switch (intno) {
    case 13: return e->stop(ec::privileged, "an instruction user-mode code may not execute");
    case 0: return e->stop(ec::fault, "divide error (division by zero, or a quotient too large)");
    case 6: return e->stop(ec::invalid, "an instruction the CPU does not know");
    default: return e->stop(ec::fault, "CPU exception " + std::to_string(intno));
  }
}

std::uint32_t on_in(uc_engine*, std::uint32_t port, int, void* data) {
  static_cast<Engine*>(data)->stop(ec::io, "input from port " + hex(port) + ", which user-mode code may not do");
  // The returned value stands in for the port input; stop has already ended the run.
  return 0;
}

void on_out(uc_engine*, std::uint32_t port, int, std::uint32_t, void* data) {
  static_cast<Engine*>(data)->stop(ec::io, "output to port " + hex(port) + ", which user-mode code may not do");
}

void on_system_call(uc_engine*, void* data) {
  static_cast<Engine*>(data)->stop(ec::interrupt, "a system call this host does not offer");
}

}  // namespace

void Sandbox::Engine::add_hooks() {
  uc_hook h;
  // Each handle is appended to hooks only after check passes. h is captured by reference, so each
  // push takes the handle just written.
  const auto check = [&](uc_err err, std::string_view what) {
    this->check(err, what);
    hooks.push_back(h);
  };
  // Every instruction but the return trap counts against the budgets.
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, 0, return_trap - 1),
        "hooking instructions");
  // The two ranges leave out exactly the return trap address, so its stopping hook runs without
  // charging an instruction.
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, return_trap + 1, 0xFFFF'FFFF),
        "hooking instructions");
  // Trap addresses from traps_begin up to the return trap go to host_function, which finds the
  // block that owns them.
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_trap), this, traps_begin, return_trap - 1),
        "hooking host functions");
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_return), this, return_trap, return_trap),
        "hooking the return trap");
  check(
      uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_import), this, import_stubs, region::host_end - 1),
      "hooking the import stubs");
  // A begin of 1 and an end of 0 is the emulator's form for the whole address space.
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
  // Writes below caller_frame_hook_begin never reach on_stack_write, and the hook itself still
  // filters by caller_frame.
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_stack_write), this, caller_frame_hook_begin,
                    region::stack_top - 1),
        "hooking writes into the caller's frame");
  for (const pe::Section& s : image.sections()) {
    // Only writable sections with a mapped extent get a write hook; writes to read-only pages end
    // in on_bad_access instead.
    if (!s.writable() || s.mapped_extent() == 0) continue;
    const std::uint64_t first = std::uint64_t{base} + s.rva;
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_write), this, first,
                      first + s.mapped_extent() - 1),
          "hooking writes");
  }
}

// Routes another address range of host functions to on_trap; its handle is recorded in hooks like
// the others.
void Sandbox::Engine::add_function_hook(std::uint32_t first, std::uint32_t last) {
  uc_hook h;
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_trap), this, first, last),
        "hooking host functions");
  hooks.push_back(h);
}

void Sandbox::Engine::stop(std::string code, std::string why) {
  // Only the first reason of a run is kept. A later stop, such as a budget overrun after a bad
  // access, still halts the emulator but cannot replace it.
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
    // Example with a host_function_size of 16, block.first 0x1000 and 3 functions: 0x1020 calls
    // handler(2). 0x1024 lies inside the block but off a function start, so it is a fetch error.
    if (address < block.first || address >= block.first + block.count * Sandbox::host_function_size) continue;
    if ((address - block.first) % Sandbox::host_function_size != 0)
      return stop(ec::fetch, "jump into the middle of " + block.what + " at " + hex(address));
    // Handler exceptions become a stop that keeps their code (other for non-emu exceptions), so no
    // exception leaves the emulator's callback.
    try {
      block.handler((address - block.first) / Sandbox::host_function_size);
    } catch (const Error& ex) {
      stop(ex.code, ex.what());
    } catch (const std::exception& ex) {
      stop(ec::other, ex.what());
    }
    return;
  }
  // Reached only when no block contains the address.
  stop(ec::fetch, "jump to " + hex(address) + " in the host's memory");
}

void Sandbox::Engine::charge(std::uint64_t instructions) {
  // Adds with saturation: with count at UINT64_MAX - 5, charging 10 leaves UINT64_MAX instead of
  // wrapping to 4, which is still over budget.
  count = instructions > UINT64_MAX - count ? UINT64_MAX : count + instructions;
  total = instructions > UINT64_MAX - total ? UINT64_MAX : total + instructions;
  // Unlike the hooks, this throws instead of calling stop; the per-call budget is tested first.
  if (count > budgets.per_call) throw Error(ec::instructions, per_call_overrun(*this));
  if (total > budgets.all_calls) throw Error(ec::command_instructions, all_calls_overrun(*this));
}

std::string Sandbox::Engine::place(std::uint64_t address) const {
  const pe::Section* s = section_at(address);
  // Gives the section name if one covers the address, the headers if it is in the image but in no
  // section, and otherwise nothing.
  return s ? " (section " + s->name + ")" : in_image(address, 1) ? " (the module's headers)" : "";
}

// Up to 15 bytes of code at `address`, fewer where the mapping ends.
std::vector<std::uint8_t> Sandbox::Engine::code_at(std::uint32_t address) const {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < 15; ++i) {
    std::uint8_t b;
    // Bytes are read one at a time so that a failure at a mapping's end still returns the bytes
    // before it; 15 is the longest x86 instruction.
    if (uc_mem_read(uc, address + i, &b, 1) != UC_ERR_OK) break;
    bytes.push_back(b);
  }
  return bytes;
}

Decoded Sandbox::Engine::decode(std::uint32_t address) const { return disassembler.decode(code_at(address), address); }

std::optional<Instruction> Sandbox::Engine::at_fault() const {
  // No instruction of the image has run yet, so there is nothing to name.
  if (!last_in_image) return std::nullopt;
  return Instruction{*last_in_image, decode(*last_in_image).text};
}

}  // namespace emu
