// The stable codes the sandbox's emu::Error carries: what reports and
// scripts key on, while the one-line message says the details. Dotted: the
// family first (cpu, abi, memory, import, budget, load, host), then the
// kind. The layers above add their own; host/panel/finding_ids.h lists all.
#pragma once

namespace emu::error_code {

// clang-format off
// The module executed something a user-mode program may not.
inline constexpr const char* privileged = "cpu.privileged";    // ring-0 instruction, descriptor load, far transfer to a system selector, hlt, cli, control/debug register
inline constexpr const char* io = "cpu.io";                    // in, out, ins, outs
inline constexpr const char* interrupt = "cpu.interrupt";      // int N, int3, into, syscall, sysenter
inline constexpr const char* invalid = "cpu.invalid";          // an opcode the CPU does not know
inline constexpr const char* fault = "cpu.fault";              // another CPU exception (divide error, bound range, ...)

// A routine broke the calling convention.
inline constexpr const char* stack = "abi.stack";                    // returned with the stack pointer off
inline constexpr const char* callee_saved = "abi.callee-saved";      // EBX, ESI, EDI or EBP not preserved
inline constexpr const char* x87_depth = "abi.x87-depth";            // x87 stack not left as the routine kind requires
inline constexpr const char* x87_control = "abi.x87-control";        // x87 control word left changed
inline constexpr const char* mxcsr = "abi.mxcsr";                    // MXCSR control bits left changed
inline constexpr const char* direction_flag = "abi.direction-flag";  // returned with DF set
inline constexpr const char* no_return = "abi.no-return";            // stopped somewhere else than the return address
inline constexpr const char* caller_frame = "abi.caller-frame";      // wrote into its caller's frame, above its argument words

// The module touched memory it may not.
inline constexpr const char* write_protected = "memory.write-protected";  // wrote to a read-only or code section, or host memory
inline constexpr const char* unmapped = "memory.unmapped";                // read or wrote where nothing is mapped
inline constexpr const char* fetch = "memory.fetch";                      // executed data, or jumped into nothing
inline constexpr const char* heap_block = "memory.heap";                  // freed or resized memory the heap did not hand out

inline constexpr const char* import_call = "import.call";  // called an imported function this host does not provide, or one that could never return
inline constexpr const char* process_exit = "process.exit";  // ended the process (abort, exit, _amsg_exit)

// Limits that keep any module bounded in time and memory.
inline constexpr const char* instructions = "budget.instructions";                  // one call ran too many instructions
inline constexpr const char* command_instructions = "budget.command-instructions";  // all calls of one command together did
inline constexpr const char* heap = "budget.heap";                                  // the heap's live bytes would pass their budget

// Loading.
inline constexpr const char* base = "load.base";          // the load address is unusable
inline constexpr const char* entry = "load.entry";        // the DLL entry answered something else than 1
inline constexpr const char* emulator = "load.emulator";  // the emulator refused to set up
inline constexpr const char* dll = "load.dll";            // imports a compiler's runtime DLL, or a DLL Windows does not provide

// A call the host's own caller got wrong.
inline constexpr const char* usage = "host.usage";
inline constexpr const char* other = "host.error";  // no finer kind applies
// clang-format on

}  // namespace emu::error_code
