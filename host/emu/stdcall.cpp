// The guarded stdcall: one call into the code, then every rule of the
// calling convention checked on the way out.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "host/emu/engine.h"
#include "host/emu/format.h"
#include "host/emu/x87.h"

namespace emu {
namespace {

namespace ec = error_code;

// Values the callee-saved registers hold when the host calls; each must come back.
struct Saved {
  uc_x86_reg reg;
  const char* name;
  std::uint32_t value;
};
constexpr Saved callee_saved[] = {{UC_X86_REG_EBX, "EBX", 0xB0B1B2B3},
                                  {UC_X86_REG_ESI, "ESI", 0x51515151},
                                  {UC_X86_REG_EDI, "EDI", 0xD1D1D1D1},
                                  {UC_X86_REG_EBP, "EBP", 0x7FEFFFF0}};
// The scratch registers get values of their own too, so nothing a routine
// leaves in them reaches the next call.
constexpr Saved scratch[] = {
    {UC_X86_REG_EAX, "EAX", 0xEAEAEAEA}, {UC_X86_REG_ECX, "ECX", 0xECECECEC}, {UC_X86_REG_EDX, "EDX", 0xEDEDEDED}};

constexpr std::uint32_t eflags_df = 1u << 10;
// MXCSR's control bits: DAZ, the six exception masks, rounding, FZ. The six
// flag bits below them are the routine's to leave set.
constexpr std::uint32_t mxcsr_control = 0xFFC0;

// The stack starts empty with TOP at 0; a routine returning a value leaves
// exactly that one register, ST(0) in physical slot 7, and nothing else.
template <class Fail>
void check_x87_stack(const Sandbox::Engine& e, int results, Fail& fail) {
  const std::uint16_t tags = e.reg<std::uint16_t>(UC_X86_REG_FPTAG);
  const int top = (e.reg<std::uint16_t>(UC_X86_REG_FPSW) >> 11) & 7;
  int depth = 0;
  std::string valid;
  for (int i = 0; i < 8; ++i) {
    if (((tags >> (2 * i)) & 3) == 3) continue;
    ++depth;
    valid += (valid.empty() ? "" : ", ") + std::to_string(i);
  }
  if (depth != results)
    fail(ec::x87_depth,
         "left " + std::to_string(depth) + " value(s) on the x87 stack, expected " + std::to_string(results));
  const int expected_top = (8 - results) % 8;
  const bool top_valid = results == 0 || ((tags >> (2 * expected_top)) & 3) != 3;
  if (top != expected_top || !top_valid)
    fail(ec::x87_depth, "left the x87 stack top at register " + std::to_string(top) + " with register(s) " +
                            (valid.empty() ? "none" : valid) + " tagged valid; the caller expects top " +
                            std::to_string(expected_top) + (results ? " holding the result" : " and none valid"));
}

}  // namespace

void Sandbox::Engine::enter(std::span<const std::uint32_t> args, std::uint32_t return_to) {
  const std::uint32_t esp = call_esp - 4;
  // Written only where they differ: a write into the emulator's memory
  // costs more than a read (it looks for translated code to drop).
  const auto put = [&](std::uint32_t at, const void* bytes, std::size_t n) {
    std::uint8_t now[call_state_stack_bytes];
    for (std::size_t done = 0; done < n; done += sizeof now) {
      const std::size_t part = std::min(n - done, sizeof now);
      const auto* want = static_cast<const std::uint8_t*>(bytes) + done;
      read(at + static_cast<std::uint32_t>(done), now, part);
      if (std::memcmp(now, want, part) != 0) write(at + static_cast<std::uint32_t>(done), want, part);
    }
  };
  put(call_esp, args.data(), args.size_bytes());
  caller_frame = call_esp + static_cast<std::uint32_t>(args.size_bytes());
  put(esp, &return_to, 4);
  if (!stack_fill.empty())
    put(esp - static_cast<std::uint32_t>(stack_fill.size()), stack_fill.data(), stack_fill.size());
  for (std::size_t i = 0; i < vector_fill.size(); ++i)
    uc_reg_write(uc, static_cast<uc_x86_reg>(UC_X86_REG_XMM0 + i), vector_fill[i].data());
  set_reg<std::uint32_t>(UC_X86_REG_ESP, esp);
  for (const Saved& s : callee_saved) set_reg(s.reg, s.value);
  for (std::size_t i = 0; i < std::size(scratch); ++i) set_reg(scratch[i].reg, scratch_values[i]);
  set_reg<std::uint32_t>(UC_X86_REG_EFLAGS, eflags);
  set_reg<std::uint16_t>(UC_X86_REG_FPCW, fpcw);
  set_reg<std::uint32_t>(UC_X86_REG_MXCSR, mxcsr);
  count = 0;
  violation.clear();
  violation_code.clear();
  last_in_image.reset();
}

// One line: the routine, the caller's context, the instruction at fault
// (for a rule checked on return, the one that returned), what happened.
Error Sandbox::Engine::call_error(const Routine& routine, const std::string& code, const std::string& what) const {
  std::string detail = routine.context.empty() ? "" : std::string(routine.context) + ": ";
  const std::optional<Instruction> at = at_fault();
  if (at) detail += "at " + hex(at->address) + " '" + at->text + "': ";
  return Error(code, std::string(routine.role) + " at " + hex(routine.address), detail + what, at);
}

void Sandbox::Engine::check_stop(const Routine& routine, uc_err err) const {
  if (!violation.empty()) throw call_error(routine, violation_code, violation);
  const std::uint32_t eip = reg<std::uint32_t>(UC_X86_REG_EIP);
  if (err == UC_ERR_INSN_INVALID) throw call_error(routine, ec::invalid, "an instruction the CPU does not know");
  if (err != UC_ERR_OK) throw call_error(routine, ec::fault, std::string(uc_strerror(err)) + " at " + hex(eip));
}

void Sandbox::Engine::check_return(const Routine& routine, std::size_t arg_words, int x87_results) const {
  auto fail = [&](const std::string& code, const std::string& what) { throw call_error(routine, code, what); };
  const std::uint32_t expected_esp = call_esp + static_cast<std::uint32_t>(arg_words * 4);
  const std::uint32_t got_esp = reg<std::uint32_t>(UC_X86_REG_ESP);
  if (got_esp != expected_esp)
    fail(ec::stack, "returned with the stack pointer off by " +
                        std::to_string(static_cast<std::int32_t>(got_esp - expected_esp)) +
                        " bytes (it must remove its " + std::to_string(arg_words) + " argument word(s))");
  for (const Saved& s : callee_saved) {
    const std::uint32_t v = reg<std::uint32_t>(s.reg);
    if (v != s.value)
      fail(ec::callee_saved,
           std::string("did not preserve ") + s.name + " (" + hex(s.value) + " became " + hex(v) + ")");
  }
  if (reg<std::uint32_t>(UC_X86_REG_EFLAGS) & eflags_df)
    fail(ec::direction_flag, "returned with the direction flag set");
  check_x87_stack(*this, x87_results, fail);
  const std::uint16_t got_fpcw = reg<std::uint16_t>(UC_X86_REG_FPCW);
  if (got_fpcw != fpcw)
    fail(ec::x87_control, "changed the x87 control word from " + pe::hex(fpcw, 4) + " to " + pe::hex(got_fpcw, 4) +
                              " without restoring it");
  const std::uint32_t got_mxcsr = reg<std::uint32_t>(UC_X86_REG_MXCSR);
  if ((got_mxcsr & mxcsr_control) != (mxcsr & mxcsr_control))
    fail(ec::mxcsr, "changed the MXCSR control bits from " + pe::hex(mxcsr & mxcsr_control, 4) + " to " +
                        pe::hex(got_mxcsr & mxcsr_control, 4) + " without restoring them");
}

std::uint32_t Sandbox::Engine::call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results) {
  check(uc_context_restore(uc, fresh), "restoring the CPU state");
  enter(args, return_trap);
  const uc_err err = uc_emu_start(uc, routine.address, 0, 0, 0);
  check_stop(routine, err);
  const std::uint32_t eip = reg<std::uint32_t>(UC_X86_REG_EIP);
  if (eip != return_trap) throw call_error(routine, ec::no_return, "stopped at " + hex(eip) + " without returning");
  check_return(routine, args.size(), x87_results);
  return reg<std::uint32_t>(UC_X86_REG_EAX);
}

X87Value Sandbox::Engine::st0() const {
  const int top = (reg<std::uint16_t>(UC_X86_REG_FPSW) >> 11) & 7;
  // The emulator reports a slot as the 64-bit significand, then sign and exponent.
  struct {
    std::uint64_t significand;
    std::uint16_t sign_exponent;
  } value{};
  uc_reg_read(uc, static_cast<uc_x86_reg>(UC_X86_REG_FP0 + top), &value);
  return {value.significand, value.sign_exponent};
}

double value_of(const X87Value& v) { return extended_to_double(v.significand, v.sign_exponent); }
ExtendedClass class_of(const X87Value& v) { return store_extended(v.significand, v.sign_exponent).kind; }

}  // namespace emu
