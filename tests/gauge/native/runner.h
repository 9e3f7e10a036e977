// Calls of the gauge module's routines, run on the real CPU (see
// translation.h), under exactly the floating-point control words asked for:
// whatever the CPU would trap on in a host's process shows here as a signal,
// which is caught and reported instead of ending the program.
//
// The program must be linked -no-pie: the routine returns to a 32-bit
// address in it.
#pragma once
#include <array>
#include <cstdint>

#include "tests/gauge/native/translation.h"

namespace native {

struct Outcome {
  int signal = 0;                         // 0, or the signal the call raised
  std::array<std::uint8_t, 10> result{};  // ST(0) after the call, 80-bit extended
  std::uint16_t x87_control = 0;          // control word after the call
  std::uint16_t x87_status = 0;           // status word after the call
  std::uint16_t x87_status_popped = 0;    // status word once the result is popped
  std::uint32_t mxcsr = 0;                // MXCSR after the call
  std::int32_t stack_moved = 0;           // ESP after the return minus ESP before the argument was pushed
  bool registers_kept = false;            // EBX, ESI, EDI and EBP came back unchanged
};

// A 32-bit stack and a host variable record below 4 GB, and signal handlers
// that turn a trap inside a call into Outcome::signal. One call at a time.
class Runner {
 public:
  Runner();  // throws std::runtime_error when the low memory cannot be had
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Calls the routine with the address of a host variable record whose
  // current value has the bits `raw`, as a host calls a value routine.
  Outcome call(const Translation& routine, std::uint64_t raw, std::uint16_t x87_control, std::uint32_t mxcsr);
  Outcome call(const void* code, std::uint64_t raw, std::uint16_t x87_control, std::uint32_t mxcsr);

  // Time-stamp-counter ticks taken by `repeat` calls in a row (each result
  // popped), under the default control words.
  std::uint64_t ticks(const Translation& routine, std::uint64_t raw, std::uint32_t repeat);
  std::uint64_t ticks(const void* code, std::uint64_t raw, std::uint32_t repeat);

 private:
  void prepare(std::uint64_t raw);
  void* low_ = nullptr;
};

// A routine of the tests' own, in 64-bit form like a translated one: loads
// its record's current value with `fld qword`. With the x87 denormal-operand
// exception unmasked it traps on a subnormal, which shows that traps reach
// Outcome::signal.
const void* plain_double_load();

// The timing baseline: a routine that returns 0 at once (`fldz; ret 4`), in
// the same form.
const void* returns_zero();

}  // namespace native
