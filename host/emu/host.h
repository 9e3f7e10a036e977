// The emulated panel host: loads a gauge module into a 32-bit x86 emulator,
// offers it a service table, and calls its routines under guards that turn
// every breach of the calling rules into an emu::Error.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/emu/error_codes.h"
#include "host/pe/pe_image.h"

namespace emu {

// A load failure or a guard violation; the message is one line and names the
// routine (or the load step) and what went wrong. `code` is a stable
// identifier of the kind of failure, one of error_code (error_codes.h), the
// one reports and scripts key on; "host.error" where no finer kind applies.
struct Error : std::runtime_error {
  explicit Error(const std::string& message) : std::runtime_error(message), code(error_code::other) {}
  Error(std::string finding_code, const std::string& message)
      : std::runtime_error(message), code(std::move(finding_code)) {}
  std::string code;
};

struct Options {
  std::optional<std::uint32_t> base;                      // load address; default: the preferred base
  std::uint32_t image_field = 0x00C0FFEE;                 // what the element-tree install writes at root+60
  std::uint64_t instruction_budget = 1'000'000;           // per call into the module
  std::uint64_t command_instruction_budget = 10'000'000;  // all calls of this Host together
  bool attach = true;                                     // run the DLL entry at load; false leaves it to attach()
};

// Service calls the host keeps on record at once (Host::calls); a legitimate
// routine makes a handful.
inline constexpr std::size_t max_recorded_calls = 65536;

// One call the module made to a host service, as it arrived.
struct ServiceCall {
  std::uint32_t entry;              // byte offset into the service table
  std::string_view name;            // the operation, e.g. "install mouse regions"
  std::vector<std::uint32_t> args;  // 32-bit words, in argument order
  std::uint32_t table;              // address of the service table the call went through
};

// Fixed addresses of the host's own regions; a module may not be loaded over them.
namespace region {
inline constexpr std::uint32_t stack_bottom = 0x7FE00000, stack_top = 0x7FF00000;
inline constexpr std::uint32_t host_begin = 0x7FF00000, host_end = 0x7FF08000;
}  // namespace region

class Host {
 public:
  // Validates the file, maps each section with the protection it asks for
  // at Options::base (or its preferred base), applies relocations, binds
  // each import to a stub of its own, runs the DLL entry for process attach
  // and stores the primary service table's address into ImportTable offset 4.
  // Module code runs at privilege level 3, like a user-mode process.
  explicit Host(const std::string& gau_path, Options options = {});
  Host(pe::Image image, Options options = {});
  ~Host();  // runs process detach if unload() has not (errors are dropped here)
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs the DLL entry for process attach and stores the service table into
  // ImportTable; done by the constructor unless Options::attach is false.
  void attach();
  bool attached() const;

  const pe::Image& image() const;
  const Options& options() const;
  std::uint32_t base() const;
  std::uint32_t export_address(std::string_view name) const;  // throws emu::Error when missing
  std::uint32_t import_table() const;                         // address of the ImportTable export
  std::uint32_t linkage() const;                              // address of the Linkage export

  // The two service tables the host offers: 0 is stored at load, 1 is a
  // spare with its own entry addresses, for tests that swap tables mid-call.
  std::uint32_t service_table(int which = 0) const;

  // Host-side memory access (not subject to the module's write guard).
  std::uint32_t read32(std::uint32_t addr) const;
  std::uint64_t read64(std::uint32_t addr) const;
  double read_f64(std::uint32_t addr) const;
  std::string read_cstring(std::uint32_t addr, std::size_t max_length = 256) const;
  std::vector<std::uint8_t> read_bytes(std::uint32_t addr, std::uint32_t size) const;
  void write32(std::uint32_t addr, std::uint32_t value);
  void write64(std::uint32_t addr, std::uint64_t value);
  void write_f64(std::uint32_t addr, double value);
  // A write the host makes on the module's behalf, at an address the module
  // supplied: only into the module's writable sections, else throws
  // service.bad-pointer naming `why`.
  void write_for_module(std::uint32_t addr, const void* bytes, std::uint32_t size, std::string_view why);

  // Calls into the module: stdcall, a stack aligned to 4 bytes but not 16,
  // every guard armed.
  void call_module_init();
  void call_module_deinit();
  // routine_offset is one of layout::gauge_header::query..kill; install and
  // generate take their one argument (default 0), the others none.
  void call_lifecycle(std::uint32_t header_addr, std::uint32_t routine_offset, std::optional<std::uint32_t> arg = {});
  // Writes raw into the needle's source variable, calls the needle's value
  // routine with that variable's address and returns ST(0) as a double.
  double call_value_routine(std::uint32_t needle_addr, double raw);
  double call_value_routine_bits(std::uint32_t needle_addr, std::uint64_t raw_bits);
  // Runs process detach (reason 0); later calls do nothing.
  void unload();

  // Host FPU state loaded before every call (defaults 0x037F and 0x1F80).
  void set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr);
  // The x87 control word and MXCSR as the last call left them (the emulator
  // keeps MXCSR's exception flags as they were loaded).
  std::uint16_t x87_control_word_after() const;
  std::uint32_t mxcsr_after() const;

  // Instructions the emulator executed in the last call into the module,
  // service traps included, and in all calls since load.
  std::uint64_t last_instruction_count() const;
  std::uint64_t total_instruction_count() const;

  // Distinct bytes of its own image the module has written since load (its
  // writable sections; the host's own writes are not counted).
  std::uint64_t image_bytes_written() const;

  const std::vector<ServiceCall>& calls() const;
  void clear_calls();

  // Runs during every service call, after it is recorded and handled and
  // before it returns to the module.
  void on_service(std::function<void(Host&, const ServiceCall&)> hook);

  struct Engine;  // the emulator and its hooks (host.cpp)

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace emu
