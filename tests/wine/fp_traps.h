// Unmasked floating-point exceptions, caught: a vectored handler counts each
// one, masks every exception in the interrupted context and lets the
// instruction run again, so a trapping routine is reported instead of ending
// the process. Under qemu the trap itself is never delivered, but the sticky
// invalid flags are kept exactly, so both are watched.
#pragma once

void install_fp_exception_handler();

// Unmasks the invalid-operation exception for both the x87 and SSE, after
// clearing their pending flags, and resets the count.
void arm_invalid_trap();
// Masks every exception again and clears the flags.
void disarm_fp_traps();

// Exceptions caught since the last arm_invalid_trap().
unsigned fp_exceptions_caught();
// Whether the x87 or SSE invalid-operation flag is set.
bool invalid_flag_raised();
// Whether the invalid exception is unmasked right now, per unit.
bool x87_invalid_unmasked();
bool sse_invalid_unmasked();

// Operations that must trap while armed: an ordered compare with a NaN.
void sse_ordered_compare_with_nan();
void x87_ordered_compare_with_nan();
