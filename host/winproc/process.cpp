// The process's memory: the thread block, the process block, the runtime's
// data objects, the import traps, and the bounded access the import
// handlers have to guest memory.
#include <cstring>

#include "host/winproc/process.h"

#include <algorithm>

#include "host/emu/format.h"

namespace winproc {
namespace {

namespace pr = process_region;
using emu::hex;
// The thread and process blocks are each one page, and read_string never reads across a boundary
// of this size.
constexpr std::uint32_t page_size = 0x1000;

// read_bytes accepts up to 16 times this, 16 MiB.
constexpr std::uint32_t max_string = 1u << 20;  // longest guest string a handler reads
// add_output cuts text past this per command, and take_output reports the cut.
constexpr std::size_t max_output = 1u << 16;    // output kept per command

// msvcrt's lconv: ten string pointers, then eight chars (CHAR_MAX: not available).
struct Lconv {
  // Guest addresses of strings written by add_data.
  std::uint32_t text[10];
  std::uint8_t chars[8];
};

}  // namespace

// FS is based at the thread block with the 64 KiB window as its limit, though map() maps only the
// first page.
emu::FsSegment Process::thread_segment() {
  return {pr::thread_block, pr::thread_window, page_size, "thread-block field"};
}

// map() runs first, so the data objects exist before any handler runs and the code region is
// mapped before the traps go into it.
Process::Process(emu::Sandbox& s) : sandbox(s) {
  map();
  // One trap per function of the table, in its order.
  const auto entries = import_entries();
  std::vector<emu::HostFunction> traps(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    using K = ImportEntry::Kind;
    // For stdcall, cleanup() / 4 equals args (3 args → 12 bytes → 3 words); for cdecl_call
    // cleanup() is 0, so arg_words is 0.
    if (entries[i].kind == K::stdcall || entries[i].kind == K::cdecl_call)
      traps[i].arg_words = static_cast<std::uint16_t>(entries[i].cleanup() / 4);
  }
  sandbox.add_host_functions(
      traps, [this](std::uint32_t index) { call(index); }, pr::code, "the import traps");
  const std::uint32_t base = sandbox.base();
  // Imports with an empty name are skipped, and unresolved ones keep whatever the image's IAT
  // held; each resolved one gets its 4-byte address written into its IAT slot.
  for (const pe::Import& imp : sandbox.image().imports())
    if (const auto at = imp.name.empty() ? std::nullopt : resolve(imp.dll, imp.name))
      sandbox.write(base + imp.iat_rva, &*at, 4);
}

void Process::map() {
  namespace access = emu::access;
  const std::uint32_t rw = access::read | access::write;
  sandbox.map(pr::thread_block, page_size, rw);
  sandbox.map(pr::process_block, page_size, rw);
  sandbox.map(pr::data, pr::data_end - pr::data, rw);
  sandbox.map(pr::code, pr::code_end - pr::code, access::read | access::execute);
  // The whole code region is filled with int3 first, so execution landing on a byte that is
  // neither a trap nor a thunk stops at a breakpoint.
  const std::vector<std::uint8_t> int3(pr::code_end - pr::code, 0xCC);
  sandbox.write(pr::code, int3.data(), int3.size());

  auto put = [&](std::uint32_t block, std::uint32_t offset, std::uint32_t value) {
    sandbox.write(block + offset, &value, 4);
  };
  const std::uint32_t t = pr::thread_block;
  put(t, teb::exception_list, 0xFFFFFFFF);
  put(t, teb::stack_base, emu::region::stack_top);
  put(t, teb::stack_limit, emu::region::stack_bottom);
  put(t, teb::version, 0x1E00);
  // The self field holds the block's own linear address, so code reading it through FS gets a flat
  // pointer.
  put(t, teb::self, t);
  put(t, teb::process_id, process_id);
  put(t, teb::thread_id, thread_id);
  put(t, teb::process_block, pr::process_block);
  const std::uint32_t p = pr::process_block;
  put(p, peb::image_base, sandbox.base());
  put(p, peb::process_heap, process_heap_handle);
  put(p, peb::processors, 1);
  put(p, peb::os_major, 10);
  put(p, peb::os_minor, 0);
  put(p, peb::os_build, 19045);
  put(p, peb::os_platform, 2);

  // stdin, stdout, stderr and the rest of msvcrt's 20 FILEs: _file is the
  // descriptor, _flag marks the first three open for reading or writing.
  std::vector<std::uint32_t> files(20 * file_size / 4, 0);
  // Each FILE is file_size / 4 = 8 words, so stdout's _flag is word 8 + 3 = 11 and its _file is
  // word 12.
  for (std::uint32_t i = 0; i < 3; ++i) {
    files[i * file_size / 4 + 3] = i == 0 ? 0x1 : 0x2;  // _IOREAD / _IOWRT
    files[i * file_size / 4 + 4] = i;
  }
  // The 20 FILEs take 640 bytes, and the bytes past stdin, stdout and stderr stay zero.
  iob = add_data(files.data(), static_cast<std::uint32_t>(files.size() * 4));
  const std::uint32_t one = 1, zero = 0;
  mb_cur_max = add_data(&one, 4);
  errno_address = add_data(&zero, 4);
  // The size includes the terminator: "C" is 2 bytes.
  c_locale = add_data("C", 2);
  error_text = add_data("Unknown error", 14);
  const std::uint32_t dot = add_data(".", 2), empty = add_data("", 1);
  Lconv l{};
  // Every lconv string points at "" except the first, which points at ".".
  for (std::uint32_t& text : l.text) text = empty;
  l.text[0] = dot;
  std::memset(l.chars, 127, sizeof l.chars);
  lconv = add_data(&l, sizeof l);
}

// A bump allocator: nothing is freed, and each object starts on an 8-byte boundary, so a 2-byte
// object at 0x7FC11000 moves the next to 0x7FC11008.
std::uint32_t Process::add_data(const void* bytes, std::uint32_t size) {
  const std::uint32_t at = next_data_;
  sandbox.write(at, bytes, size);
  next_data_ = (at + size + 7) / 8 * 8;
  return at;
}

std::optional<std::uint32_t> Process::resolve(std::string_view dll, std::string_view name) {
  const ImportEntry* entry = find_import(dll, name);
  if (!entry) return std::nullopt;
  using K = ImportEntry::Kind;
  if (entry->kind == K::data) {
    // Only these two data objects resolve; any other data entry gives nullopt and its IAT slot is
    // left as is.
    if (name == "_iob") return iob;
    if (name == "__mb_cur_max") return mb_cur_max;
    return std::nullopt;
  }
  if (entry->kind == K::code) {
    // An entry's code is copied once; later imports of the same entry reuse that address.
    if (auto it = thunk_at_.find(entry); it != thunk_at_.end()) return it->second;
    // If the code no longer fits before code_end, resolution fails instead of writing past the
    // region.
    if (entry->code.size() > pr::code_end - next_thunk_) return std::nullopt;
    const std::uint32_t at = next_thunk_;
    sandbox.write(at, entry->code.data(), entry->code.size());
    // Thunks start on 16-byte boundaries: 5 bytes at 0x7FC14800 move the next to 0x7FC14810.
    next_thunk_ = (at + static_cast<std::uint32_t>(entry->code.size()) + 15) / 16 * 16;
    thunk_at_[entry] = at;
    return at;
  }
  // A trap's address follows from the entry's position in the table, matching the constructor's
  // one trap per entry in table order.
  const auto index = static_cast<std::uint32_t>(entry - import_entries().data());
  return pr::code + index * emu::Sandbox::host_function_size;
}

void Process::call(std::uint32_t index) {
  const ImportEntry& entry = import_entries()[index];
  // The stack pointer points at the return address, so the arguments begin at +4.
  const std::vector<std::uint32_t> words = sandbox.stack_arguments(entry.args);
  // Each call costs at least one unit, even with no arguments.
  charge(1);
  try {
    entry.handle(*this, words, sandbox.stack_pointer() + 4);
  } catch (const Error& ex) {
    // The error is rethrown with the same code, prefixed with the function's name.
    throw Error(ex.code, std::string(entry.name) + ": " + ex.what());
  }
}

std::uint32_t Process::read32(std::uint32_t address) const {
  std::uint32_t v;
  if (!sandbox.try_read(address, &v, 4)) throw Error(error_code::unmapped, "read of unmapped address " + hex(address));
  return v;
}

std::vector<std::uint8_t> Process::read_bytes(std::uint32_t address, std::uint32_t size, std::string_view what) const {
  if (size > max_string * 16)
    throw Error(error_code::unmapped, std::string(what) + " of " + std::to_string(size) + " bytes is too long");
  std::vector<std::uint8_t> bytes(size);
  // A size of 0 reads nothing and succeeds for any address.
  if (size && !sandbox.try_read(address, bytes.data(), size))
    throw Error(error_code::unmapped, std::string(what) + ": read of " + std::to_string(size) + " bytes at " +
                                          hex(address) + " reaches unmapped memory");
  return bytes;
}

// Strings are read a chunk at a time up to their end or the cap, never past
// mapped memory.
std::string Process::read_string(std::uint32_t address, std::string_view what) const {
  std::string text;
  char chunk[256];
  for (std::uint32_t at = address;; at += sizeof chunk) {
    // A chunk never crosses a page boundary, so a string ending just before an unmapped page is
    // read without touching that page; at an offset of 0xFF0 in a page, n is 16.
    const std::uint32_t to_page = page_size - at % page_size;
    const std::uint32_t n = std::min<std::uint32_t>(sizeof chunk, to_page);
    if (!sandbox.try_read(at, chunk, n))
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " runs into unmapped memory");
    const char* end = static_cast<const char*>(std::memchr(chunk, 0, n));
    text.append(chunk, end ? end - chunk : n);
    if (end) break;
    // The cap is checked after each chunk, so up to 256 bytes past max_string may be read before
    // the throw.
    if (text.size() > max_string)
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " is longer than " +
                                            std::to_string(max_string) + " bytes");
    // This makes the loop's step n rather than sizeof chunk, so after a short chunk at a page end
    // the next read starts on the new page.
    at = at - sizeof chunk + n;
  }
  // One unit per 4 bytes read; charge is not const, hence the cast.
  const_cast<Process*>(this)->charge(text.size() / 4);
  return text;
}

std::u16string Process::read_wide(std::uint32_t address, std::string_view what) const {
  std::u16string text;
  for (std::uint32_t at = address;; at += 2) {
    std::uint16_t c;
    if (!sandbox.try_read(at, &c, 2))
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " runs into unmapped memory");
    if (c == 0) break;
    text.push_back(static_cast<char16_t>(c));
    if (text.size() > max_string)
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " is longer than " +
                                            std::to_string(max_string) + " characters");
  }
  // Wide strings are read one code unit at a time and charged one unit per 2 characters.
  const_cast<Process*>(this)->charge(text.size() / 2);
  return text;
}

// Memory the module may write: its image's writable pages, the stack, the
// heap, the thread and process blocks and the runtime's data.
bool Process::writable(std::uint32_t address, std::uint32_t size) const {
  // 64-bit arithmetic keeps address + size from wrapping past 2^32 into a low range.
  const std::uint64_t end = std::uint64_t{address} + size;
  auto inside = [&](std::uint32_t begin, std::uint32_t stop) { return address >= begin && end <= stop; };
  // Inside the image, only the image's own page rights decide, whichever other range might also
  // hold the address.
  if (sandbox.in_image(address, size)) return sandbox.image_writable(address, size);
  // The whole write must fall inside a single range; one that spans two adjacent ranges is
  // refused.
  return inside(emu::region::stack_bottom, emu::region::stack_top) || inside(pr::heap_begin, pr::heap_end) ||
         inside(pr::thread_block, pr::thread_block + page_size) ||
         inside(pr::process_block, pr::process_block + page_size) || inside(pr::data, pr::data_end);
}

void Process::write(std::uint32_t address, const void* bytes, std::uint32_t size, std::string_view what) {
  if (!writable(address, size))
    throw Error(error_code::write_protected, std::string(what) + ": write of " + std::to_string(size) + " bytes at " +
                                                 hex(address) + " outside the module's writable memory");
  // Charging happens before the write, so even a write that then faults is counted.
  charge(size / 4);
  sandbox.write(address, bytes, size);
}

void Process::write32(std::uint32_t address, std::uint32_t value, std::string_view what) {
  write(address, &value, 4, what);
}

// The last error lives in the thread block and errno in its data object, so the module sees both
// values in its own memory.
void Process::set_last_error(std::uint32_t code) { sandbox.write(pr::thread_block + teb::last_error, &code, 4); }
std::uint32_t Process::last_error() const { return sandbox.read32(pr::thread_block + teb::last_error); }
void Process::set_errno(std::uint32_t code) { sandbox.write(errno_address, &code, 4); }

void Process::add_output(std::string_view text) {
  // Once output_ holds max_output bytes, room is 0 and every later append is dropped.
  const std::size_t room = max_output - std::min(max_output, output_.size());
  if (text.size() > room) output_truncated_ = true;
  output_.append(text.substr(0, room));
}

std::string Process::take_output() {
  std::string out = std::move(output_);
  // The notice goes after the kept text, and the truncation flag is cleared for the next command.
  if (output_truncated_) out += "\n[output past " + std::to_string(max_output) + " bytes left out]\n";
  output_.clear();
  output_truncated_ = false;
  return out;
}

void Process::run_dll_entry(std::uint32_t reason) {
  const pe::Image& image = sandbox.image();
  // Only attach checks the imports, and each DLL is tested against the compiler-runtime list
  // before the system list.
  if (reason == 1) {
    for (const std::string& dll : image.imported_dlls()) {
      if (is_compiler_runtime(dll))
        throw Error(error_code::dll,
                    "load: the module imports " + dll + ", a compiler's runtime DLL this host does not load");
      if (!is_system_dll(dll))
        throw Error(error_code::dll, "load: the module imports " + dll +
                                         ", a DLL Windows does not provide (Windows fails the load: error 126)");
    }
  }
  // Without an entry point, both attach and detach return having called nothing.
  if (image.entry_rva() == 0) return;
  // The DLL entry gets the module base, the reason and a null reserved pointer.
  const std::uint32_t args[] = {sandbox.base(), reason, 0};
  const std::string_view role = reason ? process_attach : process_detach;
  const std::uint32_t result = sandbox.call({role, sandbox.base() + image.entry_rva()}, args, 0);
  // Any answer other than exactly 1 fails the load or unload.
  if (result != 1)
    throw Error(error_code::entry, std::string(reason ? "load" : "unload") + ": DLL entry answered " + hex(result) +
                                       " to process " + (reason ? "attach" : "detach") + ", not 1");
}

}  // namespace winproc
