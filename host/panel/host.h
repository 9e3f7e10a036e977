// The emulated panel host: loads a gauge module into the sandbox, offers it
// the host's service table, and makes the calls a panel host makes (module
// init and deinit, each gauge's lifecycle routines, each needle's value
// routine) under the sandbox's guards.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/emu/sandbox.h"
#include "host/panel/fpu_state.h"
#include "host/pe/pe_image.h"
#include "host/winproc/process.h"

namespace panel {

struct Options {
  std::optional<std::uint32_t> base;       // load address; default: the preferred base
  std::uint32_t image_field = 0x00C0FFEE;  // what the element-tree install writes at root+60
  // Per call into the module: a C++ module's first throw sorts its unwind table (about 3 M).
  std::uint64_t instruction_budget = 8'000'000;
  // All calls of this Host together, unless `command` is set: then all calls
  // of every Host sharing it (one command's).
  std::uint64_t command_instruction_budget = 40'000'000;
  std::shared_ptr<emu::CommandBudget> command;
  std::uint64_t heap_bytes = emu::Budgets{}.heap_bytes;  // live bytes on the module's heap
  // Loaded before every call (set_fpu); unset, the sandbox's own default.
  std::optional<FpuState> fpu;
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

class Host {
 public:
  // Loads the module into a sandbox at Options::base (or its preferred
  // base), checks that Linkage and ImportTable fit the image, offers two
  // service tables. Runs no module code: a Session attaches, as the first
  // step of the conversation. Throws emu::Error.
  explicit Host(const std::string& gau_path, Options options = {});
  Host(pe::Image image, Options options = {});
  ~Host();  // runs process detach if unload() has not (errors are dropped here)
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Runs the DLL entry for process attach and stores the primary service
  // table's address into ImportTable: Session::open's first step.
  void attach();
  bool attached() const;

  emu::Sandbox& sandbox();
  const emu::Sandbox& sandbox() const;
  // The Windows process around the module: its output, its heap.
  winproc::Process& process();
  const pe::Image& image() const;
  const Options& options() const;
  std::uint32_t base() const;
  std::uint32_t import_table() const;  // address of the ImportTable export
  std::uint32_t linkage() const;       // address of the Linkage export

  // The two service tables the host offers: 0 is stored at load, 1 is a
  // spare with its own entry addresses, for tests that swap tables mid-call.
  std::uint32_t service_table(int which = 0) const;

  // Host-side memory access (not subject to the module's write guard).
  std::uint32_t read32(std::uint32_t addr) const;
  double read_f64(std::uint32_t addr) const;
  std::vector<std::uint8_t> read_bytes(std::uint32_t addr, std::uint32_t size) const;
  void write32(std::uint32_t addr, std::uint32_t value);
  // A write the host makes on the module's behalf, at an address the module
  // supplied: only into the module's writable sections, else throws
  // service.bad-pointer naming `why`.
  void write_for_module(std::uint32_t addr, const void* bytes, std::uint32_t size, std::string_view why);

  // Calls into the module: stdcall, every guard armed.
  void call_module_init();
  void call_module_deinit();
  // routine_offset is one of layout::gauge_header::query..kill; install and
  // generate take their one argument (default 0), the others none.
  void call_lifecycle(std::uint32_t header_addr, std::uint32_t routine_offset, std::optional<std::uint32_t> arg = {});
  // Writes raw into the needle's source variable, calls the needle's value
  // routine with that variable's address and returns ST(0) as a double.
  double call_value_routine(std::uint32_t needle_addr, double raw);
  double call_value_routine_bits(std::uint32_t needle_addr, std::uint64_t raw_bits);
  // The needle's value routine for each raw value in turn, in one run of the
  // emulator (emu::Sandbox::call_run): each call as call_value_routine_bits
  // makes it, ST(0) appended to `readings` as the x87 holds it. Returns the
  // number of calls made (fewer once `instruction_limit` is reached); a
  // fault throws as a lone call's does, naming its raw value.
  std::size_t call_value_routine_run(std::uint32_t needle_addr, std::span<const std::uint64_t> raws,
                                     std::vector<emu::X87Value>& readings, std::uint64_t instruction_limit);
  // Runs process detach (reason 0); later calls do nothing.
  void unload();

  // Host FPU state loaded before every call (defaults 0x037F and 0x1F80).
  void set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr);
  std::uint16_t x87_control_word_after() const;
  std::uint32_t mxcsr_after() const;
  std::uint64_t last_instruction_count() const;
  std::uint64_t image_bytes_written() const;

  const std::vector<ServiceCall>& calls() const;
  void clear_calls();
  // Runs during every service call, after it is recorded and handled and
  // before it returns to the module.
  void on_service(std::function<void(Host&, const ServiceCall&)> hook);

 private:
  void service(int table, std::uint32_t index);

  Options options_;
  emu::Sandbox sandbox_;
  winproc::Process process_;
  std::uint32_t linkage_ = 0, import_table_ = 0;
  std::uint32_t tables_[2] = {};
  std::vector<ServiceCall> calls_;
  std::function<void(Host&, const ServiceCall&)> service_hook_;
  bool attached_ = false, unloaded_ = false;
};

}  // namespace panel
