// A user-mode x86 process in Unicorn, for untrusted 32-bit DLL code: the
// image mapped with the protection each section asks for, a stack, a region
// of host memory the code may read, host functions it may call, and calls
// into it under guards that turn every breach of the stdcall rules, every
// fault and every exhausted budget into an emu::Error. It knows nothing of
// what the DLL is for, nor of Windows: the process around the module
// (host/winproc/) and the panel protocol live in the layers above.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/emu/disassembler.h"
#include "host/emu/error_codes.h"
#include "host/emu/x87.h"
#include "host/pe/pe_image.h"

namespace emu {

// A load failure or a guard violation; the message is one line and names the
// routine (or the load step) and what went wrong. `code` is a stable
// identifier of the kind of failure (error_codes.h and the layers above),
// the one reports and scripts key on; "host.error" where no finer kind applies.
struct Error : std::runtime_error {
  explicit Error(const std::string& message) : Error(error_code::other, message) {}
  Error(std::string finding_code, const std::string& message)
      : std::runtime_error(message), code(std::move(finding_code)), detail(message) {}
  // A fault in a call: "<routine>: <detail>", where the detail names the
  // instruction at fault when there was one.
  Error(std::string finding_code, std::string routine_at, std::string rest, std::optional<Instruction> at)
      : std::runtime_error(routine_at + ": " + rest),
        code(std::move(finding_code)),
        routine(std::move(routine_at)),
        detail(std::move(rest)),
        instruction(std::move(at)) {}
  std::string code;
  std::string routine;  // "value routine of needle 8193 at 0x64cc1000"; empty unless a call failed
  std::string detail;   // the message without the routine
  std::optional<Instruction> instruction;
};

// The instructions a whole command may run, shared by every sandbox it
// opens: each starts where the ones before it left off. Work a host
// function does for the code is charged in the same unit (charge).
struct CommandBudget {
  std::uint64_t instructions = 0;
  std::uint64_t used = 0;
};

struct Budgets {
  std::uint64_t per_call = 1'000'000;    // instructions in one call into the code
  std::uint64_t all_calls = 10'000'000;  // instructions in all calls of one sandbox, when `command` is unset
  std::uint64_t heap_bytes = 4u << 20;   // live bytes on the heap the layer above keeps for the code
  // When set, all calls of every sandbox sharing it run within its instructions instead.
  std::shared_ptr<CommandBudget> command;
};

// Fixed addresses of the sandbox's own regions; an image may not be loaded
// over them, nor over what lies between `lowest` and the stack: the memory
// the layer above maps for itself (Sandbox::map).
namespace region {
inline constexpr std::uint32_t lowest = 0x7F400000;
inline constexpr std::uint32_t stack_bottom = 0x7FE00000, stack_top = 0x7FF00000;
inline constexpr std::uint32_t host_begin = 0x7FF00000, host_end = 0x7FF08000;
// Host data the code may read (Sandbox::add_host_data), then the host functions' traps.
inline constexpr std::uint32_t host_data_end = host_begin + 0x2000;
}  // namespace region

// What is being called, for messages: "<role> at <address>: <context>: ...",
// the context being what the caller wants a fault to say about the call
// (e.g. the value it passed), or empty.
struct Routine {
  std::string_view role;
  std::uint32_t address;
  std::string_view context = {};
};

// A register of the x87 as it holds it: the 64-bit significand with its
// integer bit, then the sign and the 15-bit biased exponent.
struct X87Value {
  std::uint64_t significand = 0;
  std::uint16_t sign_exponent = 0;
};
// The one conversion of a routine's x87 result into the double the host
// reads, as the x87 stores it (x87.h), and how the x87 reads that encoding.
double value_of(const X87Value& v);
ExtendedClass class_of(const X87Value& v);

// What the scratch registers (EAX, ECX, EDX, XMM0-7), EFLAGS' arithmetic
// flags and the stack just below the return address hold as each call
// begins. Unset, the fixed values (0xEAEAEAEA, 0xECECECEC, 0xEDEDEDED, XMM
// registers zero, flags clear) and the stack as the calls before left it;
// set, values drawn from the seed, and call_state_stack_bytes of the stack
// filled from it before every call. A
// routine whose result changes with it reads state it never set. Segment
// registers, callee-saved registers and the direction flag (clear) are as
// the calling convention has them either way.
struct CallState {
  std::optional<std::uint64_t> seed;
};
inline constexpr std::uint32_t call_state_stack_bytes = 1024;
inline constexpr int call_state_vector_registers = 8;

// Many calls of one stdcall routine, each from the state a lone call starts
// from (but for the contents of the x87 registers, all tagged empty) and
// checked as a lone call is, within one run of the emulator (a run of the
// emulator costs more than a short routine does).
struct CallRun {
  std::string_view role;
  std::uint32_t address = 0;
  std::span<const std::uint32_t> args;  // the same for every call
  std::size_t count = 0;
  int x87_results = 1;
  // Runs before call i: the host writes what the call reads.
  std::function<void(std::size_t i)> before;
  // What a fault in call i says about it (Routine::context).
  std::function<std::string(std::size_t i)> context;
  // The run ends after the call that brings its instructions to this many.
  std::uint64_t instruction_limit = UINT64_MAX;
};

// Access rights of mapped memory, as Sandbox::map and protect take them.
namespace access {
inline constexpr std::uint32_t read = 1, write = 2, execute = 4;
}  // namespace access

// The segment FS selects: `limit` bytes at `base`, of which the layer above
// maps the first `mapped`; an access to the rest is named as an access to
// `field` fs:[offset], which the host does not provide.
struct FsSegment {
  std::uint32_t base = 0, limit = 0x1000, mapped = 0;
  std::string_view field = "field";
};

// A host function the code may call: a trap address of its own. `arg_words`
// is how many argument words it removes on return (stdcall), or nullopt for
// an entry that is no function: its handler runs, and must refuse the call.
struct HostFunction {
  std::optional<std::uint16_t> arg_words;
};
// Runs when the code reaches entry `index` of a block of host functions. It
// may read the arguments (Sandbox::stack_arguments) and memory; an emu::Error
// it throws stops the call with that code and message.
using HostFunctionHandler = std::function<void(std::uint32_t index)>;

class Sandbox {
 public:
  // Validates the load address, maps each section with the protection it
  // asks for at `base`, applies relocations, binds each import to a stub
  // that refuses the call (the layer above rebinds what it provides), and
  // puts the CPU at privilege level 3 with FS on `fs`. Throws emu::Error
  // (load.base, load.emulator, or the PE reader's code).
  Sandbox(pe::Image image, std::uint32_t base, Budgets budgets = {}, FsSegment fs = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const pe::Image& image() const;
  std::uint32_t base() const;
  std::uint32_t image_size() const;  // page-rounded, as mapped
  const Budgets& budgets() const;
  // The section holding `address` at its page-rounded extent, as mapped; nullptr outside every section.
  const pe::Section* section_at(std::uint64_t address) const;
  bool in_image(std::uint64_t address, std::uint64_t size) const;

  // Copies `bytes` into host memory the code may read but not write, page
  // aligned; returns its address. Throws when the host data region is full.
  std::uint32_t add_host_data(std::span<const std::uint8_t> bytes);
  // A block of host functions, 4 bytes apart from the returned address: in
  // the host's own region, or at `at`, in executable memory of the caller's
  // own (map). `what` names the block when the code jumps into the middle
  // of a function.
  std::uint32_t add_host_functions(std::span<const HostFunction> functions, HostFunctionHandler handler,
                                   std::optional<std::uint32_t> at = std::nullopt,
                                   std::string_view what = "the host's service traps");
  static constexpr std::uint32_t host_function_size = 4;
  // The argument words of the host function being called, in order.
  std::vector<std::uint32_t> stack_arguments(std::uint32_t count) const;
  // ESP as the host function sees it (at its return address), and its result (EAX).
  std::uint32_t stack_pointer() const;
  void set_result(std::uint32_t eax);
  // Counts `units` of a host function's work against the instruction
  // budgets, as that many of the code's own instructions; throws the Error
  // the code itself running past them gives (budget.instructions,
  // budget.command-instructions).
  void charge(std::uint64_t units);

  // Memory of the layer above, between region::lowest and the stack: mapped
  // zero-filled with `rights` (access::), unmapped when the sandbox goes.
  void map(std::uint32_t address, std::uint32_t size, std::uint32_t rights);
  // New rights for mapped pages (whole pages); the image's pages become
  // writable or not for the code as well. False where the emulator refuses.
  bool protect(std::uint32_t address, std::uint32_t size, std::uint32_t rights);
  // The rights of the page holding `address`; 0 where nothing is mapped.
  std::uint32_t rights_at(std::uint32_t address) const;

  // Host-side memory access (not subject to the code's write guard). Throws
  // emu::Error (host.error) where nothing is mapped.
  void read(std::uint32_t address, void* out, std::size_t size) const;
  void write(std::uint32_t address, const void* bytes, std::size_t size);
  std::uint32_t read32(std::uint32_t address) const;
  // The same, false where any byte is unmapped.
  bool try_read(std::uint32_t address, void* out, std::size_t size) const;
  // Whether the code may write all of [address, address + size) in its image.
  bool image_writable(std::uint32_t address, std::uint64_t size) const;
  // A write the host makes on the code's behalf, at an address the code
  // supplied: only into the image's writable sections, else throws `code`
  // naming `why`.
  void write_for_guest(std::uint32_t address, const void* bytes, std::uint32_t size, std::string_view code,
                       std::string_view why);

  // Calls a stdcall routine with every guard armed and the stack aligned to 4
  // bytes but not 16; returns EAX. `x87_results` values must be left on the
  // x87 stack. Every call starts from the same CPU state, whatever the last
  // one left, with the FPU state of set_fpu. Writes into the caller's
  // frame, from just past the last argument word up, stop it (abi.caller-frame).
  std::uint32_t call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results);
  // ST(0) as the last call left it, stored to a double as the x87 stores it
  // (value_of, x87.h): an encoding the x87 does not support reads as NaN.
  double st0() const;
  X87Value st0_register() const;
  // How the x87 would read that ST(0): normal, invalid or pseudo-denormal (class_of).
  ExtendedClass st0_class() const;
  // Calls run.routine run.count times in one run of the emulator; each
  // call's ST(0) (for x87_results 1) is appended to `results`. Returns the
  // number of calls made: fewer than run.count when the instruction limit
  // ended the run. A call that breaks a rule throws the Error a lone call
  // would (its context run.context(i)), the calls before it in `results`.
  std::size_t call_run(const CallRun& run, std::vector<X87Value>& results);
  // The state each call begins in (CallState); unset at load.
  void set_call_state(CallState state);
  // Host FPU state loaded before every call (defaults 0x037F and 0x1F80).
  void set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr);
  // The x87 control word and MXCSR as the last call left them (the emulator
  // keeps MXCSR's exception flags as they were loaded).
  std::uint16_t x87_control_word_after() const;
  std::uint32_t mxcsr_after() const;

  // Instructions executed in the last call and in all calls since load (or,
  // sharing a command budget, by the command), host-function traps and the
  // work charged for host functions included.
  std::uint64_t last_instruction_count() const;
  std::uint64_t total_instruction_count() const;
  // Distinct bytes of its own image the code has written since load (its
  // writable sections; the host's own writes are not counted).
  std::uint64_t image_bytes_written() const;

  struct Engine;  // the emulator, its memory and its hooks (engine.h)

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace emu
