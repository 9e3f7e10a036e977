/*
 * Calls 32-bit-convention routines that are in 64-bit form, on a 32-bit stack below 4 GB, and
 * reports what they leave behind. Inputs and outputs pass through native_block, a 64-byte block in
 * .bss that C++ fills and the assembly reads at the offsets asserted here. prepare() writes a host
 * variable record at the foot of the low region and points the argument and stack top at it.
 * call() or ticks() then fills the rest and enters the assembly through run(), which arms
 * sigsetjmp so that a trap handler on its own stack can jump back. native_enter saves the
 * callee-saved registers and switches rsp, and native_leave resets the control words and restores
 * them. The block, the jump buffer and the trap flag are globals, so only one call can be in
 * progress.
 */
#include "tests/gauge/native/runner.h"

#include <sys/mman.h>

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// What the assembly below reads and writes, by the offsets checked here.
struct Block {
  const void* code;          // 0: the routine's first instruction
  std::uint32_t argument;    // 8
  std::uint32_t stack_top;   // 12: top of the 32-bit stack
  std::uint16_t x87_in;      // 16
  std::uint16_t x87_out;     // 18
  std::uint32_t mxcsr_in;    // 20
  std::uint32_t mxcsr_out;   // 24
  // status_out is read before the result is popped and status_pop after.
  std::uint16_t status_out;  // 28
  std::uint16_t status_pop;  // 30
  std::uint8_t result[10];   // 32
  std::uint16_t unused;      // 42
  // ESP after return minus the stack top. A `ret 4` balances the 8 bytes the caller pushed and
  // gives 0, while a plain `ret` would give -4.
  std::int32_t stack_moved;  // 44
  // 1 when EBX, ESI, EDI and EBP all held their known values.
  std::uint32_t kept;        // 48
  std::uint32_t repeat;      // 52
  std::uint64_t ticks;       // 56
};
// These offsets must match the .set constants in the assembly, which cannot see the struct.
static_assert(offsetof(Block, argument) == 8 && offsetof(Block, stack_top) == 12 && offsetof(Block, x87_in) == 16 &&
              offsetof(Block, x87_out) == 18 && offsetof(Block, mxcsr_in) == 20 && offsetof(Block, mxcsr_out) == 24 &&
              offsetof(Block, status_out) == 28 && offsetof(Block, status_pop) == 30 && offsetof(Block, result) == 32 &&
              offsetof(Block, stack_moved) == 44 && offsetof(Block, kept) == 48 && offsetof(Block, repeat) == 52 &&
              offsetof(Block, ticks) == 56 && sizeof(Block) == 64);

}  // namespace

extern "C" {
extern Block native_block;
// Entry points defined in the assembly. They take no C arguments, and everything passes through
// native_block.
void native_run_once();
void native_run_timed();
void native_plain_double_load();
void native_returns_zero();
}

// The caller's side of a 32-bit call: switch to the 32-bit stack, push the
// argument and a 32-bit return address (4 bytes each), jump to the routine.
// Every register the 64-bit ABI keeps is saved first; the routine's 32-bit
// writes clear upper halves.
asm(R"(
    .intel_syntax noprefix
    .set CODE, 0
    .set ARGUMENT, 8
    .set STACK_TOP, 12
    .set X87_IN, 16
    .set X87_OUT, 18
    .set MXCSR_IN, 20
    .set MXCSR_OUT, 24
    .set STATUS_OUT, 28
    .set STATUS_POP, 30
    .set RESULT, 32
    .set STACK_MOVED, 44
    .set KEPT, 48
    .set REPEAT, 52
    .set TICKS, 56

    .pushsection .bss
    .p2align 6
    .globl native_block
native_block:       .skip 64
native_saved_rsp:   .skip 8
    .popsection

    .pushsection .rodata
native_default_x87:   .short 0x037F
    .p2align 2
native_default_mxcsr: .long 0x1F80
    .popsection

    .pushsection .text
    .p2align 4
native_enter:
    pop     r11                       # this helper's own return address
    push    rbx
    push    rbp
    push    r12
    push    r13
    push    r14
    push    r15
    mov     [rip + native_saved_rsp], rsp
    mov     eax, [rip + native_block + STACK_TOP]
    mov     rsp, rax
    jmp     r11

native_leave:
    fninit
    fldcw   [rip + native_default_x87]
    ldmxcsr [rip + native_default_mxcsr]
    mov     rsp, [rip + native_saved_rsp]
    pop     r15
    pop     r14
    pop     r13
    pop     r12
    pop     rbp
    pop     rbx
    ret

# One call under the block's control words, with known values in the
# registers the routine must keep; what it leaves goes into the block.
    .globl native_run_once
native_run_once:
    call    native_enter
    fninit
    fldcw   [rip + native_block + X87_IN]
    ldmxcsr [rip + native_block + MXCSR_IN]
    mov     ebx, 0x0B0B0B0B
    mov     esi, 0x05050505
    mov     edi, 0x0D0D0D0D
    mov     ebp, 0x0E0E0E0E
    mov     eax, [rip + native_block + ARGUMENT]
    lea     esp, [rsp - 8]
    mov     [rsp + 4], eax
    mov     dword ptr [rsp], offset native_returned
    jmp     qword ptr [rip + native_block + CODE]
native_returned:
    fnstcw  [rip + native_block + X87_OUT]
    fnstsw  [rip + native_block + STATUS_OUT]
    stmxcsr [rip + native_block + MXCSR_OUT]
    fstp    tbyte ptr [rip + native_block + RESULT]
    fnstsw  [rip + native_block + STATUS_POP]
    xor     eax, eax
    cmp     ebx, 0x0B0B0B0B
    jne     native_kept_known
    cmp     esi, 0x05050505
    jne     native_kept_known
    cmp     edi, 0x0D0D0D0D
    jne     native_kept_known
    cmp     ebp, 0x0E0E0E0E
    jne     native_kept_known
    inc     eax
native_kept_known:
    mov     [rip + native_block + KEPT], eax
    mov     eax, esp
    sub     eax, [rip + native_block + STACK_TOP]
    mov     [rip + native_block + STACK_MOVED], eax
    jmp     native_leave

# REPEAT calls in a row between two reads of the time-stamp counter (lfence
# keeps them in place), each result popped.
    .globl native_run_timed
native_run_timed:
    call    native_enter
    fninit
    ldmxcsr [rip + native_default_mxcsr]
    mov     r12d, [rip + native_block + REPEAT]
    mov     r13, [rip + native_block + CODE]
    mov     r14d, [rip + native_block + ARGUMENT]
    lfence
    rdtsc
    lfence
    shl     rdx, 32
    or      rax, rdx
    mov     r15, rax
native_timed_call:
    lea     esp, [rsp - 8]
    mov     [rsp + 4], r14d
    mov     dword ptr [rsp], offset native_timed_returned
    jmp     r13
native_timed_returned:
    fstp    st(0)
    dec     r12d
    jnz     native_timed_call
    lfence
    rdtsc
    lfence
    shl     rdx, 32
    or      rax, rdx
    sub     rax, r15
    mov     [rip + native_block + TICKS], rax
    jmp     native_leave

# The trap check's routine: `mov eax, [esp+4]; fld qword [eax+12]; ret 4`
# in the form a translation gives them.
# The timing baseline: `fldz; ret 4`, translated.
    .globl native_returns_zero
native_returns_zero:
    fldz
    mov     r11d, [rsp]
    lea     esp, [rsp + 8]
    jmp     r11

    .globl native_plain_double_load
native_plain_double_load:
    mov     eax, [esp + 4]
    fld     qword ptr [eax + 12]
    mov     r11d, [rsp]
    lea     esp, [rsp + 8]
    jmp     r11
    .popsection
    .att_syntax prefix
)");

namespace native {
namespace {

// The record sits at the lowest address and the stack grows down from the top toward it.
constexpr std::size_t low_size = 1 << 16;  // the stack, and the host variable at its foot
// 28 and 12 are the size of a Variable record and the offset of its value.
constexpr std::uint32_t record_size = 28, record_value = 12, source_variable_id = 135;

sigjmp_buf trap_return;
// The handlers read this flag to tell a trap inside a call from one anywhere else.
volatile std::sig_atomic_t in_call = 0;

// Outside a call, the default action is restored and the signal raised again, so it behaves as it
// would without this handler.
void on_trap(int signal) {
  if (!in_call) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  // Cleared before the jump, so a second trap during recovery takes the default path.
  in_call = 0;
  siglongjmp(trap_return, signal);
}

// Traps are taken on a stack of their own: the one in use is the 32-bit one.
void install_trap_handlers() {
  // Installed once per process; every Runner shares the handlers.
  static bool installed = false;
  if (installed) return;
  // A trap can arrive while rsp is on the small 32-bit stack. SA_ONSTACK moves the handler's frame
  // onto this buffer instead.
  static std::uint8_t alternate[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  if (sigaltstack(&stack, nullptr) != 0) throw std::runtime_error("sigaltstack failed");
  struct sigaction action {};
  action.sa_handler = on_trap;
  action.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGFPE, SIGSEGV, SIGILL, SIGBUS, SIGTRAP}) sigaction(s, &action, nullptr);
  installed = true;
}

template <class Run>
int run(Run body) {
  in_call = 1;
  // No signal mask to save: the handlers run with SA_NODEFER, so leaving one
  // by siglongjmp leaves nothing blocked.
  const int signal = sigsetjmp(trap_return, 0);
  // sigsetjmp returns 0 when armed and the signal number after siglongjmp. Signal numbers are
  // never 0.
  if (signal == 0) {
    body();
    in_call = 0;
  } else {
    // A trap leaves the x87 with its exception pending: start clean.
    const std::uint32_t mxcsr = 0x1F80;
    // native_leave was skipped, so its control-word reset happens here. siglongjmp has already
    // restored rsp and the callee-saved registers.
    asm volatile("fninit\n\tldmxcsr %0" : : "m"(mxcsr));
  }
  return signal;
}

// Truncates to 32 bits. This holds only for addresses below 4 GB, which MAP_32BIT gives.
std::uint32_t low_address(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

Runner::Runner() {
  // The assembly stores `offset native_returned` as a 32-bit return address, so its code must lie
  // below 4 GB.
  if (reinterpret_cast<std::uintptr_t>(&native_run_once) >> 32)
    throw std::runtime_error("the runner's code lies above 4 GB: link the program with -no-pie");
  // On Linux x86-64, MAP_32BIT places the mapping in the low 2 GB.
  low_ = mmap(nullptr, low_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low_ == MAP_FAILED) throw std::runtime_error("no memory below 4 GB for the 32-bit stack");
  install_trap_handlers();
}

Runner::~Runner() { munmap(low_, low_size); }

// For example, with low_ at 0x40000000 the value bits go to 0x4000000C, the argument is 0x40000000
// and the stack top is 0x40010000.
void Runner::prepare(std::uint64_t raw) {
  auto* record = static_cast<std::uint8_t*>(low_);
  std::memset(record, 0, record_size);
  std::memcpy(record, &source_variable_id, 4);
  std::memcpy(record + record_value, &raw, 8);
  native_block.argument = low_address(record);
  native_block.stack_top = low_address(static_cast<std::uint8_t*>(low_) + low_size);
}

Outcome Runner::call(const Translation& routine, std::uint64_t raw, std::uint16_t x87_control, std::uint32_t mxcsr) {
  return call(routine.entry(), raw, x87_control, mxcsr);
}

Outcome Runner::call(const void* code, std::uint64_t raw, std::uint16_t x87_control, std::uint32_t mxcsr) {
  prepare(raw);
  native_block.code = code;
  native_block.x87_in = x87_control;
  native_block.mxcsr_in = mxcsr;
  Outcome out;
  out.signal = run([] { native_run_once(); });
  // After a trap, every field but `signal` keeps its default.
  if (out.signal) return out;
  std::memcpy(out.result.data(), native_block.result, 10);
  out.x87_control = native_block.x87_out;
  out.x87_status = native_block.status_out;
  out.x87_status_popped = native_block.status_pop;
  out.mxcsr = native_block.mxcsr_out;
  out.stack_moved = native_block.stack_moved;
  out.registers_kept = native_block.kept == 1;
  return out;
}

std::uint64_t Runner::ticks(const Translation& routine, std::uint64_t raw, std::uint32_t repeat) {
  return ticks(routine.entry(), raw, repeat);
}

// The loop calls before it tests, so a `repeat` of 0 is decremented past zero and makes 2^32
// calls.
std::uint64_t Runner::ticks(const void* code, std::uint64_t raw, std::uint32_t repeat) {
  prepare(raw);
  native_block.code = code;
  native_block.repeat = repeat;
  // Timed calls run under the default control words, so a signal here is reported as an error
  // rather than as an outcome.
  if (const int signal = run([] { native_run_timed(); }); signal != 0)
    throw std::runtime_error("a timed call raised signal " + std::to_string(signal));
  // The count includes the loop's own instructions and the two lfence/rdtsc pairs.
  return native_block.ticks;
}

// Exposes the assembly routine's address as a code pointer, in the form call() and ticks() take.
const void* plain_double_load() { return reinterpret_cast<const void*>(&native_plain_double_load); }

const void* returns_zero() { return reinterpret_cast<const void*>(&native_returns_zero); }

}  // namespace native
