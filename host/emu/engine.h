// The sandbox's insides, shared by the files that build it: address space
// (sandbox.cpp), guards (guards.cpp) and the guarded call (stdcall.cpp).
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/emu/sandbox.h"
#include "host/emu/x87.h"

namespace emu {

inline constexpr std::uint32_t page_size = 0x1000;
static_assert(access::read == UC_PROT_READ && access::write == UC_PROT_WRITE && access::execute == UC_PROT_EXEC);
inline std::uint32_t round_to_page(std::uint64_t v) {
  return static_cast<std::uint32_t>((v + page_size - 1) / page_size * page_size);
}

// The host region after its data pages: the host functions' traps, the GDT,
// the stub that drops to level 3 (unmapped once it has run), then one stub
// byte per imported function.
inline constexpr std::uint32_t traps_begin = region::host_data_end;
// Where routines called by the host return to: a hook stops the emulator
// there (cheaper than uc_emu_start's `until`, which costs a fresh
// translation on every call).
inline constexpr std::uint32_t return_trap = traps_begin + 0x800;
// Where each call of a run returns to (Sandbox::call_run): a hook there
// checks the call and readies the next, then `jmp [run_target]` enters it,
// all within one run of the emulator.
inline constexpr std::uint32_t run_return = return_trap + 0x10;
inline constexpr std::uint32_t run_target = return_trap + 0x20;
inline constexpr std::uint32_t gdt_address = traps_begin + page_size;
inline constexpr std::uint32_t user_mode_stub = gdt_address + page_size;
inline constexpr std::uint32_t import_stubs = user_mode_stub + page_size;
static_assert(import_stubs + pe::max_imports <= region::host_end);

// The stack pointer at the call, once the arguments are pushed: 4 mod 16, so
// code that assumes a 16-byte aligned stack is not silently accommodated.
inline constexpr std::uint32_t call_esp = region::stack_top - 0x100 + 4;
static_assert(call_esp % 16 == 4);

struct Sandbox::Engine {
  pe::Image image;
  Budgets budgets;
  uc_engine* uc = nullptr;
  uc_context* fresh = nullptr;  // the CPU as every call starts: level 3, registers cleared, x87 empty
  std::uint32_t base = 0, image_size = 0;
  struct alignas(4096) Page {
    std::uint8_t bytes[4096];
  };
  std::vector<Page> memory;    // the image, mapped into the emulator in place
  std::vector<bool> writable;  // per page of the image: the code may write it
  std::vector<bool> written;   // per byte of the image: the code has written it
  std::uint64_t bytes_written = 0;
  std::vector<std::string> import_names;  // "DLL!function" per stub
  struct FunctionBlock {
    std::uint32_t first, count;
    HostFunctionHandler handler;
    std::string what;
  };
  FsSegment fs;
  struct Mapping {
    std::uint32_t address, size;
  };
  std::vector<Mapping> mappings;  // the layer above's (Sandbox::map), unmapped on retiring
  std::vector<FunctionBlock> functions;
  std::uint32_t next_data = region::host_begin, next_trap = traps_begin;
  std::uint16_t fpcw = 0x037F;
  std::uint32_t mxcsr = 0x1F80;
  // CallState: the scratch registers and EFLAGS each call begins with, and
  // what fills the stack below the return address (nothing when empty).
  std::uint32_t scratch_values[3] = {0xEAEAEAEA, 0xECECECEC, 0xEDEDEDED};
  std::uint32_t eflags = 0x202;
  std::vector<std::uint8_t> stack_fill;
  std::vector<std::array<std::uint8_t, 16>> vector_fill;  // XMM0-7, or empty
  struct Run;                                             // the run of calls under way (call_run.cpp), or none
  Run* run = nullptr;
  std::uint64_t count = 0, total = 0;
  std::uint64_t total_at_load = 0;  // where `total` began: the command budget's use before this sandbox
  // Where the frame of the host's caller begins in this call: just past the
  // last argument word. The code may write below it (its own frame, its
  // arguments, stack probes) but not from there up to the stack top.
  std::uint32_t caller_frame = region::stack_top;
  std::string violation_code;
  std::string violation;  // set by a hook, which then stops the emulator
  // The last instruction of the image that began to execute in this call:
  // the one at fault when a hook stops the call, or the one that jumped
  // where it should not, or called the host.
  std::optional<std::uint32_t> last_in_image;
  Disassembler disassembler;
  std::vector<uc_hook> hooks;
  int uses = 1;  // sandboxes the emulator has served, this one included

  Engine(pe::Image img, Budgets b, FsSegment f) : image(std::move(img)), budgets(b), fs(f) {}
  ~Engine() { retire(); }

  void check(uc_err err, std::string_view what) const {
    if (err != UC_ERR_OK) throw Error(error_code::emulator, "load: " + std::string(what) + ": " + uc_strerror(err));
  }
  template <class T>
  T reg(uc_x86_reg r) const {
    T v{};
    uc_reg_read(uc, r, &v);
    return v;
  }
  template <class T>
  void set_reg(uc_x86_reg r, T v) {
    uc_reg_write(uc, r, &v);
  }

  bool in_image(std::uint64_t addr, std::uint64_t n) const {
    return addr >= base && addr - base <= image_size && n <= image_size - (addr - base);
  }
  const pe::Section* section_at(std::uint64_t addr) const;
  void read(std::uint32_t addr, void* out, std::size_t n) const;
  void write(std::uint32_t addr, const void* in, std::size_t n);
  void map_memory();
  void bind_imports();
  // Hands the emulator on to the next sandbox of this thread, cleared
  // (engine_reuse.cpp), or closes it.
  bool take_spare();
  void retire();

  // guards.cpp
  void add_hooks();
  void stop(std::string code, std::string why);
  std::string place(std::uint64_t address) const;
  std::vector<std::uint8_t> code_at(std::uint32_t address) const;
  Decoded decode(std::uint32_t address) const;
  // The instruction a fault names: the last one of the image to run, if any.
  std::optional<Instruction> at_fault() const;
  void host_function(std::uint32_t address);
  // Host functions at [first, last] outside the host's own region.
  void add_function_hook(std::uint32_t first, std::uint32_t last);
  // Sandbox::charge.
  void charge(std::uint64_t instructions);

  // stdcall.cpp
  std::uint32_t call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results);
  X87Value st0() const;
  // The registers, flags and stack as each call begins (after the fresh
  // context is restored), the arguments and the return address in place.
  void enter(std::span<const std::uint32_t> args, std::uint32_t return_to);
  // Every rule of the call checked on its return; throws the Error a
  // broken rule gives.
  void check_return(const Routine& routine, std::size_t arg_words, int x87_results) const;
  // The Error for a call of `routine` stopped by `code` and `what`.
  Error call_error(const Routine& routine, const std::string& code, const std::string& what) const;
  // The Error for a call that stopped with `err` or a guard's violation, if it did not return cleanly.
  void check_stop(const Routine& routine, uc_err err) const;

  // call_run.cpp
  void add_run_hook();
  std::size_t call_run(const CallRun& calls, std::vector<X87Value>& results);
};

}  // namespace emu
