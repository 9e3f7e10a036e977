/*
 * Arms and watches invalid-operation traps on both the x87 and SSE units. arm_invalid_trap clears
 * the sticky flags, zeroes the count and unmasks only the invalid exception. A trapping
 * instruction then reaches on_exception, which counts it, masks every exception and clears the
 * flags in the saved context, so the instruction runs again without trapping. The results are read
 * afterwards through fp_exceptions_caught and invalid_flag_raised, and disarm_fp_traps restores
 * full masking. install_fp_exception_handler must run before arming for any trap to be counted.
 */
#include "fp_traps.h"

#include <windows.h>
#include <float.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>

namespace {

// MXCSR keeps the six exception masks in bits 7 to 12 and the six sticky flags in bits 0 to 5,
// with invalid the lowest of each group.
constexpr std::uint32_t mxcsr_masks = 0x1F80, mxcsr_invalid_mask = 0x80, mxcsr_flags = 0x3F, mxcsr_invalid_flag = 0x01;
// The x87 invalid flag (status word) and mask (control word) share bit 0.
constexpr std::uint16_t x87_masks = 0x3F, x87_invalid_mask = 0x01;
// MXCSR lies 24 bytes into the FXSAVE image that a 32-bit CONTEXT holds in ExtendedRegisters.
constexpr unsigned mxcsr_offset_in_fxsave = 24;
// A trap that comes back after its context was masked would loop forever.
constexpr unsigned give_up_after = 64;

// The handler writes this while the interrupted code is stopped, so volatile keeps each read going
// to memory.
volatile unsigned caught = 0;

bool is_fp_exception(DWORD code) {
  switch (code) {
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS: return true;
  }
  return false;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (!is_fp_exception(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  caught = caught + 1;
  if (caught > give_up_after) {
    std::printf("FP exception that masking does not clear\n");
    std::fflush(stdout);
    ExitProcess(4);
  }
  CONTEXT* context = info->ContextRecord;
  // With all six x87 masks set in the saved control word, the instruction that runs again
  // completes with its masked default result.
  context->FloatSave.ControlWord |= x87_masks;
  context->FloatSave.StatusWord &= ~0x80FFu;  // flags, stack fault, summary
  auto* mxcsr = reinterpret_cast<DWORD*>(context->ExtendedRegisters + mxcsr_offset_in_fxsave);
  *mxcsr = (*mxcsr | mxcsr_masks) & ~mxcsr_flags;
  return EXCEPTION_CONTINUE_EXECUTION;
}

std::uint16_t x87_control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

const volatile std::uint64_t quiet_nan_bits = 0x7FF8000000000000ull;

}  // namespace

void install_fp_exception_handler() { AddVectoredExceptionHandler(1, on_exception); }

void arm_invalid_trap() {
  // Flags are cleared before unmasking, because a pending x87 flag whose exception is unmasked
  // traps at the next waiting x87 instruction.
  _clearfp();
  _mm_setcsr(_mm_getcsr() & ~mxcsr_flags);
  caught = 0;
  // _controlfp takes the new bits and then the bits to change, so every exception mask is set
  // except invalid.
  _controlfp(_MCW_EM & ~_EM_INVALID, _MCW_EM);
  // Not every runtime's _controlfp reaches MXCSR: set it directly too.
  _mm_setcsr((_mm_getcsr() | mxcsr_masks) & ~mxcsr_invalid_mask);
}

void disarm_fp_traps() {
  // Masks go on before the flags are cleared, so no flag that is still pending can trap in
  // between.
  _controlfp(_MCW_EM, _MCW_EM);
  _mm_setcsr(_mm_getcsr() | mxcsr_masks);
  _clearfp();
  _mm_setcsr(_mm_getcsr() & ~mxcsr_flags);
}

unsigned fp_exceptions_caught() { return caught; }

bool invalid_flag_raised() {
  std::uint16_t status;
  // fnstsw stores the status word without waiting, so reading it raises no pending x87 exception.
  asm volatile("fnstsw %0" : "=m"(status));
  return (status & x87_invalid_mask) != 0 || (_mm_getcsr() & mxcsr_invalid_flag) != 0;
}

bool x87_invalid_unmasked() { return (x87_control_word() & x87_invalid_mask) == 0; }
bool sse_invalid_unmasked() { return (_mm_getcsr() & mxcsr_invalid_mask) == 0; }

void sse_ordered_compare_with_nan() {
  std::uint64_t bits = quiet_nan_bits;
  // comisd signals invalid for any NaN operand, quiet ones included, which ucomisd does not.
  asm volatile("movsd %0, %%xmm0\n\tcomisd %%xmm0, %%xmm0" : : "m"(bits) : "xmm0", "cc");
}

void x87_ordered_compare_with_nan() {
  std::uint64_t bits = quiet_nan_bits;
  // fcomp raises invalid on a quiet NaN and pops the loaded value, so the x87 stack is left as it
  // was. fwait makes a pending trap fire here rather than at some later x87 instruction.
  asm volatile("fldl %0\n\tfcomp %%st(0)\n\tfwait" : : "m"(bits) : "st", "cc");
}
