// The guarded stdcall: one call into the code, then every rule of the
// calling convention checked on the way out.
#include <unicorn/unicorn.h>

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

std::uint32_t Sandbox::Engine::call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results) {
  const std::uint32_t esp = call_esp - 4;
  write(call_esp, args.data(), args.size_bytes());
  write(esp, &return_trap, 4);
  caller_frame = call_esp + static_cast<std::uint32_t>(args.size_bytes());
  check(uc_context_restore(uc, fresh), "restoring the CPU state");
  set_reg<std::uint32_t>(UC_X86_REG_ESP, esp);
  for (const Saved& s : callee_saved) set_reg(s.reg, s.value);
  for (const Saved& s : scratch) set_reg(s.reg, s.value);
  set_reg<std::uint32_t>(UC_X86_REG_EFLAGS, 0x202);
  set_reg<std::uint16_t>(UC_X86_REG_FPCW, fpcw);
  set_reg<std::uint32_t>(UC_X86_REG_MXCSR, mxcsr);
  count = 0;
  violation.clear();
  violation_code.clear();
  last_in_image.reset();

  const uc_err err = uc_emu_start(uc, routine.address, 0, 0, 0);
  // One line: the routine, the caller's context, the instruction at fault
  // (for a rule checked on return, the one that returned), what happened.
  auto fail = [&](const std::string& code, const std::string& what) {
    std::string detail = routine.context.empty() ? "" : std::string(routine.context) + ": ";
    const std::optional<Instruction> at = at_fault();
    if (at) detail += "at " + hex(at->address) + " '" + at->text + "': ";
    throw Error(code, std::string(routine.role) + " at " + hex(routine.address), detail + what, at);
  };
  if (!violation.empty()) fail(violation_code, violation);
  const std::uint32_t eip = reg<std::uint32_t>(UC_X86_REG_EIP);
  if (err == UC_ERR_INSN_INVALID) fail(ec::invalid, "an instruction the CPU does not know");
  if (err != UC_ERR_OK) fail(ec::fault, std::string(uc_strerror(err)) + " at " + hex(eip));
  if (eip != return_trap) fail(ec::no_return, "stopped at " + hex(eip) + " without returning");

  const std::uint32_t expected_esp = call_esp + static_cast<std::uint32_t>(args.size_bytes());
  const std::uint32_t got_esp = reg<std::uint32_t>(UC_X86_REG_ESP);
  if (got_esp != expected_esp)
    fail(ec::stack, "returned with the stack pointer off by " +
                        std::to_string(static_cast<std::int32_t>(got_esp - expected_esp)) +
                        " bytes (it must remove its " + std::to_string(args.size()) + " argument word(s))");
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
  return reg<std::uint32_t>(UC_X86_REG_EAX);
}

namespace {

// ST(0) as the emulator reports it: the 64-bit significand, then sign and exponent.
struct Extended {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
};

Extended st0_of(const Sandbox::Engine& e) {
  const int top = (e.reg<std::uint16_t>(UC_X86_REG_FPSW) >> 11) & 7;
  Extended value{};
  uc_reg_read(e.uc, static_cast<uc_x86_reg>(UC_X86_REG_FP0 + top), &value);
  return value;
}

}  // namespace

double Sandbox::Engine::st0() const {
  const Extended value = st0_of(*this);
  return extended_to_double(value.significand, value.sign_exponent);
}

ExtendedClass Sandbox::Engine::st0_class() const {
  const Extended value = st0_of(*this);
  return store_extended(value.significand, value.sign_exponent).kind;
}

}  // namespace emu
