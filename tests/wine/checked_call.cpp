#include "checked_call.h"

// int32_t checked_call(const void* routine, const uint32_t* args,
//                      uint32_t count, uint64_t* st0)     (cdecl)
// Returns ESP after the call minus ESP before the arguments were pushed.
asm(R"(
  .text
  .globl _checked_call
_checked_call:
  push %ebp
  mov %esp, %ebp
  push %ebx
  push %esi
  push %edi
  mov %esp, %esi
  mov 12(%ebp), %edi
  mov 16(%ebp), %ecx
1:
  test %ecx, %ecx
  jz 2f
  pushl -4(%edi,%ecx,4)
  dec %ecx
  jmp 1b
2:
  call *8(%ebp)
  mov %esp, %eax
  sub %esi, %eax
  mov 20(%ebp), %edx
  test %edx, %edx
  jz 3f
  fstpl (%edx)
3:
  mov %esi, %esp
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
)");

extern "C" std::int32_t checked_call(const void* routine, const std::uint32_t* args, std::uint32_t count,
                                     std::uint64_t* st0);

CallResult call_routine(const void* routine, const std::uint32_t* args, std::uint32_t count) {
  return {checked_call(routine, args, count, nullptr), 0};
}

CallResult call_value_routine(const void* routine, std::uint32_t arg) {
  CallResult result{};
  result.stack_delta = checked_call(routine, &arg, 1, &result.st0_bits);
  return result;
}
