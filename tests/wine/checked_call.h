// Calls into the module through a hand-written frame, so that the caller
// sees what the callee did to the stack: a stdcall routine removes its own
// arguments, and anything else leaves the stack off by their size.
#pragma once
#include <cstdint>

struct CallResult {
  std::int32_t stack_delta;  // bytes left on (negative) or taken off the stack
  std::uint64_t st0_bits;    // the x87 top of stack as a double, when asked for
};

// Pushes `count` 32-bit arguments (args[0] last, so it is the first
// argument), calls `routine`, and measures the stack.
CallResult call_routine(const void* routine, const std::uint32_t* args, std::uint32_t count);

// The same for a routine that returns a double in ST(0).
CallResult call_value_routine(const void* routine, std::uint32_t arg);
