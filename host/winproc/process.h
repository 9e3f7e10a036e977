// The Windows user-mode process around a module: its thread block (reached
// through FS), its process block, a heap, the runtime's data objects, and
// the imported KERNEL32 and msvcrt functions it implements, and the loader's
// steps that bind the imports and call the DLL entry. Generic Windows
// behaviour over the sandbox's interface; it knows nothing of what the
// module is for.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/emu/error_codes.h"
#include "host/emu/format.h"
#include "host/emu/sandbox.h"

namespace winproc {

using emu::Error;
using emu::hex;
namespace error_code = emu::error_code;

// Where the process lives; the image may not be loaded over any of it.
namespace process_region {
inline constexpr std::uint32_t heap_begin = 0x7F400000, heap_end = 0x7FC00000;
inline constexpr std::uint32_t thread_block = 0x7FC00000;  // one page; the rest of its 64 KiB window is unmapped
inline constexpr std::uint32_t thread_window = 0x10000;    // FS's limit: a field past the page faults by name
inline constexpr std::uint32_t process_block = 0x7FC10000;
inline constexpr std::uint32_t data = 0x7FC11000, data_end = 0x7FC14000;  // the runtime's data objects
inline constexpr std::uint32_t code = 0x7FC14000, code_end = 0x7FC15000;  // traps, then code of the host's own
inline constexpr std::uint32_t thunks = code + 0x800;
}  // namespace process_region

// Offsets in the thread and process blocks the host fills (docs/windows_process.md).
namespace teb {
inline constexpr std::uint32_t exception_list = 0x00, stack_base = 0x04, stack_limit = 0x08, version = 0x10,
                               self = 0x18, process_id = 0x20, thread_id = 0x24, tls_pointer = 0x2C,
                               process_block = 0x30, last_error = 0x34, tls_slots = 0xE10;
inline constexpr std::uint32_t tls_slot_count = 64;
}  // namespace teb
namespace peb {
inline constexpr std::uint32_t image_base = 0x08, process_heap = 0x18, processors = 0x64, os_major = 0xA4,
                               os_minor = 0xA8, os_build = 0xAC, os_platform = 0xB0;
}  // namespace peb

inline constexpr std::uint32_t process_id = 0x1000, thread_id = 0x1004;
inline constexpr std::uint32_t process_heap_handle = process_region::heap_begin;

class Process;

// The types a function's arguments are declared with (functions.h). Each
// takes one argument word, but for a double (two) and VarArgs (none: where
// a variadic function's further words begin).
using Address = std::uint32_t;  // a pointer into the module's memory, checked where it is used
using Handle = std::uint32_t;
using Flags = std::uint32_t;
struct VarArgs {
  std::uint32_t address;
};

// One imported function or data object the process provides, as declared
// in functions.h.
struct ImportEntry {
  enum class Kind { stdcall, cdecl_call, code, data };
  std::string_view dll;  // lower case
  std::string_view name;
  Kind kind;
  std::uint16_t args;          // argument words, counted from the declared types
  std::string_view arguments;  // as declared, e.g. "(Handle heap, Flags flags, std::uint32_t bytes)"
  // Functions: calls the handler with `words` (args of them, from stack
  // address `first`) converted to its declared types.
  void (*handle)(Process&, std::span<const std::uint32_t> words, std::uint32_t first);
  std::span<const std::uint8_t> code = {};  // Kind::code: x86 code run as the function
  // Argument bytes the function removes on return: a stdcall function's own.
  std::uint16_t cleanup() const { return kind == Kind::stdcall ? static_cast<std::uint16_t>(args * 4) : 0; }
};
// The one table, in docs/windows_process.md too.
std::span<const ImportEntry> import_entries();
const ImportEntry* find_import(std::string_view dll, std::string_view name);
// DLLs of a compiler's own runtime, which a simulator machine lacks and the
// host does not load; a module importing one is refused at process attach.
bool is_compiler_runtime(std::string_view dll);
// DLLs a Windows installation provides (system_dlls.cpp). A module
// importing any other fails to load, as on Windows (error 126): the host
// never has another DLL beside it.
bool is_system_dll(std::string_view dll);

class Process {
 public:
  // FS as a sandbox for this process sets it up: the thread block.
  static emu::FsSegment thread_segment();
  // Maps the blocks, the runtime's data and the import traps into
  // `sandbox` (made with thread_segment()), and binds each import the
  // process provides: a function's trap or code, a data object's address.
  explicit Process(emu::Sandbox& sandbox);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Runs the DLL entry with `reason` (1 attach, 0 detach), when the image
  // has one; the call is named process_attach or process_detach. Attach
  // first refuses a module that imports a compiler's runtime DLL, or any
  // DLL a Windows installation does not provide (load.dll).
  void run_dll_entry(std::uint32_t reason);
  static constexpr std::string_view process_attach = "DLL entry (process attach)";
  static constexpr std::string_view process_detach = "DLL entry (process detach)";

  // Guest memory, bounded, for the handlers.
  std::uint32_t read32(std::uint32_t address) const;
  std::string read_string(std::uint32_t address, std::string_view what) const;
  std::u16string read_wide(std::uint32_t address, std::string_view what) const;
  std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::uint32_t size, std::string_view what) const;
  void write(std::uint32_t address, const void* bytes, std::uint32_t size, std::string_view what);
  void write32(std::uint32_t address, std::uint32_t value, std::string_view what);
  bool writable(std::uint32_t address, std::uint32_t size) const;
  // Counts `units` of host work against the instruction budgets.
  void charge(std::uint64_t units) { sandbox.charge(units); }
  void set_result(std::uint32_t eax) { sandbox.set_result(eax); }
  std::uint32_t stack_pointer() const { return sandbox.stack_pointer(); }

  void set_last_error(std::uint32_t code);
  std::uint32_t last_error() const;
  void set_errno(std::uint32_t code);

  // The heap: blocks at 8-byte alignment, live bytes within the budget.
  std::uint32_t allocate(std::uint32_t size, std::string_view function);
  // The block's size, or nullopt for an address that is no live block.
  std::optional<std::uint32_t> block_size(std::uint32_t address) const;
  bool release(std::uint32_t address);
  // Moves the block at `address` (of `old_size` bytes) into a new one of
  // `size` bytes, its contents kept up to the smaller size; the old block is
  // released. Returns the new block.
  std::uint32_t reallocate(std::uint32_t address, std::uint32_t old_size, std::uint32_t size,
                           std::string_view function);
  std::uint64_t heap_bytes() const { return heap_live_; }

  // Text the module wrote to its standard output, standard error or the
  // debugger, in order, up to a cap.
  void add_output(std::string_view text);
  std::string take_output();

  // Kernel objects: semaphores only.
  struct Semaphore {
    std::int32_t count, maximum;
  };
  std::map<std::uint32_t, Semaphore> semaphores;
  std::uint32_t next_handle = 0x100;
  std::uint64_t tls_used = 0;  // bit per slot

  // The runtime's data objects.
  std::uint32_t iob = 0, errno_address = 0, mb_cur_max = 0, lconv = 0, c_locale = 0, error_text = 0;
  static constexpr std::uint32_t file_size = 32, stdout_index = 1, stderr_index = 2, stdin_index = 0;

  emu::Sandbox& sandbox;

 private:
  void map();
  std::uint32_t add_data(const void* bytes, std::uint32_t size);
  // Where an import resolves to; nullopt outside the table.
  std::optional<std::uint32_t> resolve(std::string_view dll, std::string_view name);
  void call(std::uint32_t index);

  bool heap_mapped_ = false;
  std::map<const ImportEntry*, std::uint32_t> thunk_at_;
  std::uint32_t next_data_ = process_region::data, next_thunk_ = process_region::thunks;
  std::map<std::uint32_t, std::uint32_t> blocks_, free_;  // address -> size
  std::uint32_t heap_top_ = process_region::heap_begin;
  std::uint64_t heap_live_ = 0;
  std::string output_;
  bool output_truncated_ = false;
};

}  // namespace winproc
