// The process's memory: the thread block, the process block, the runtime's
// data objects, the import traps, and the bounded access the import
// handlers have to guest memory.
#include <cstring>

#include "host/emu/engine.h"
#include "host/emu/format.h"
#include "host/emu/process.h"

namespace emu {
namespace {

namespace pr = process_region;

// Cap on one guest string: read_string and read_wide throw once a string passes 1,048,576 bytes or
// characters, and read_bytes refuses more than 16 times this (16 MiB) in one read.
constexpr std::uint32_t max_string = 1u << 20;  // longest guest string a handler reads
// Cap on what add_output keeps between take_output calls; text past 65,536 bytes is dropped, and
// take_output appends a note saying so.
constexpr std::size_t max_output = 1u << 16;    // output kept per command

// msvcrt's lconv: ten string pointers, then eight chars (CHAR_MAX: not available).
struct Lconv {
  // Addresses in guest memory: map points the first at "." and the other nine at one shared empty
  // string, and sets all eight chars to 127.
  std::uint32_t text[10];
  std::uint8_t chars[8];
};

}  // namespace

// Maps the process's regions at once, so engine.uc must already be open when a Process is built.
Process::Process(Sandbox::Engine& e) : engine(e) { map(); }

// Does nothing once the emulator is gone; the heap region is unmapped only when heap_mapped_
// records that it was mapped.
Process::~Process() {
  if (!engine.uc) return;
  uc_mem_unmap(engine.uc, pr::thread_block, page_size);
  uc_mem_unmap(engine.uc, pr::process_block, page_size);
  uc_mem_unmap(engine.uc, pr::data, pr::data_end - pr::data);
  uc_mem_unmap(engine.uc, pr::code, pr::code_end - pr::code);
  if (heap_mapped_) uc_mem_unmap(engine.uc, pr::heap_begin, pr::heap_end - pr::heap_begin);
}

// Maps the four fixed regions, fills the code region with int3, writes the thread and process
// block fields, then lays out the runtime's data objects through add_data; add_data hands out
// addresses in call order, so the order of those calls fixes each object's address.
void Process::map() {
  uc_engine* uc = engine.uc;
  const std::uint32_t rw = UC_PROT_READ | UC_PROT_WRITE;
  engine.check(uc_mem_map(uc, pr::thread_block, page_size, rw), "mapping the thread block");
  engine.check(uc_mem_map(uc, pr::process_block, page_size, rw), "mapping the process block");
  engine.check(uc_mem_map(uc, pr::data, pr::data_end - pr::data, rw), "mapping the runtime's data");
  engine.check(uc_mem_map(uc, pr::code, pr::code_end - pr::code, UC_PROT_READ | UC_PROT_EXEC),
               "mapping the import traps");
  // Every byte of the code region starts as int3, so a jump to a trap slot or thunk space that
  // resolve has not filled stops at once.
  const std::vector<std::uint8_t> int3(pr::code_end - pr::code, 0xCC);
  engine.write(pr::code, int3.data(), int3.size());

  // Writes one 32-bit word, in host byte order, at `offset` into the block starting at `block`.
  auto put = [&](std::uint32_t block, std::uint32_t offset, std::uint32_t value) {
    engine.write(block + offset, &value, 4);
  };
  const std::uint32_t t = pr::thread_block;
  // 0xFFFFFFFF ends the exception-handler chain, so the list starts empty.
  put(t, teb::exception_list, 0xFFFFFFFF);
  put(t, teb::stack_base, region::stack_top);
  put(t, teb::stack_limit, region::stack_bottom);
  put(t, teb::version, 0x1E00);
  put(t, teb::self, t);
  put(t, teb::process_id, process_id);
  put(t, teb::thread_id, thread_id);
  put(t, teb::process_block, pr::process_block);
  const std::uint32_t p = pr::process_block;
  put(p, peb::image_base, engine.base);
  put(p, peb::process_heap, process_heap_handle);
  put(p, peb::processors, 1);
  put(p, peb::os_major, 10);
  put(p, peb::os_minor, 0);
  put(p, peb::os_build, 19045);
  put(p, peb::os_platform, 2);

  // stdin, stdout, stderr and the rest of msvcrt's 20 FILEs: _file is the
  // descriptor, _flag marks the first three open for reading or writing.
  std::vector<std::uint32_t> files(20 * file_size / 4, 0);
  // Each FILE is file_size bytes, so word i * file_size / 4 + 3 is FILE i's _flag and the next
  // word its _file: stdin gets the read flag and descriptor 0, stdout and stderr the write flag
  // and descriptors 1 and 2; the other 17 stay zero.
  for (std::uint32_t i = 0; i < 3; ++i) {
    files[i * file_size / 4 + 3] = i == 0 ? 0x1 : 0x2;  // _IOREAD / _IOWRT
    files[i * file_size / 4 + 4] = i;
  }
  // This array's address is what resolve returns for the _iob import.
  iob = add_data(files.data(), static_cast<std::uint32_t>(files.size() * 4));
  const std::uint32_t one = 1, zero = 0;
  mb_cur_max = add_data(&one, 4);
  // The errno cell, starting at 0; set_errno overwrites it in place.
  errno_address = add_data(&zero, 4);
  c_locale = add_data("C", 2);
  // 14 bytes: the 13 characters and their terminator.
  error_text = add_data("Unknown error", 14);
  const std::uint32_t dot = add_data(".", 2), empty = add_data("", 1);
  Lconv l{};
  for (std::uint32_t& text : l.text) text = empty;
  l.text[0] = dot;
  std::memset(l.chars, 127, sizeof l.chars);
  lconv = add_data(&l, sizeof l);
}

// Copies `size` bytes to the next free address in the data region and returns it; the next object
// starts at the following multiple of 8, e.g. 2 bytes at an 8-aligned address put the next at +8,
// 14 bytes at +16. Nothing is ever freed.
std::uint32_t Process::add_data(const void* bytes, std::uint32_t size) {
  const std::uint32_t at = next_data_;
  engine.write(at, bytes, size);
  next_data_ = (at + size + 7) / 8 * 8;
  return at;
}

// Gives the address a guest import binds to, or nullopt for an import find_import doesn't know, a
// data import other than _iob and __mb_cur_max, or a full region. Code imports copy their spec's
// bytes into thunk space once; every other kind gets a trap slot holding `ret n`. Repeated calls
// for one spec return the same address.
std::optional<std::uint32_t> Process::resolve(std::string_view dll, std::string_view name) {
  const ImportSpec* spec = find_import(dll, name);
  if (!spec) return std::nullopt;
  using K = ImportSpec::Kind;
  if (spec->kind == K::data) {
    if (name == "_iob") return iob;
    if (name == "__mb_cur_max") return mb_cur_max;
    return std::nullopt;
  }
  if (spec->kind == K::code) {
    // thunk_at_ is keyed by spec pointer, so a second import of the same function shares the first
    // thunk.
    if (auto it = thunk_at_.find(spec); it != thunk_at_.end()) return it->second;
    // Refuses a thunk that would not fit in what is left before code_end.
    if (spec->code.size() > pr::code_end - next_thunk_) return std::nullopt;
    const std::uint32_t at = next_thunk_;
    engine.write(at, spec->code.data(), spec->code.size());
    // The next thunk starts at the following multiple of 16, e.g. a 5-byte thunk at a 16-aligned
    // address puts the next 16 bytes on.
    next_thunk_ = (at + static_cast<std::uint32_t>(spec->code.size()) + 15) / 16 * 16;
    thunk_at_[spec] = at;
    return at;
  }
  // A slot's address is its index in traps_ times trap_size, so a repeated spec finds its slot by
  // a linear search.
  for (std::size_t i = 0; i < traps_.size(); ++i)
    if (traps_[i] == spec) return pr::code + static_cast<std::uint32_t>(i) * pr::trap_size;
  const std::uint32_t at = pr::code + static_cast<std::uint32_t>(traps_.size()) * pr::trap_size;
  // Trap slots run from pr::code up to pr::thunks; a slot that would cross into thunk space is
  // refused.
  if (at + pr::trap_size > pr::thunks) return std::nullopt;
  // `ret n` removes a stdcall function's arguments; a cdecl one leaves them.
  const std::uint16_t pop = spec->kind == K::stdcall ? spec->args * 4 : 0;
  const std::uint8_t ret[3] = {0xC2, static_cast<std::uint8_t>(pop & 0xFF), static_cast<std::uint8_t>(pop >> 8)};
  engine.write(at, ret, sizeof ret);
  traps_.push_back(spec);
  return at;
}

// Only slots resolve has handed out count; the int3 bytes past them and the thunks are not traps.
bool Process::is_trap(std::uint32_t address) const {
  return address >= pr::code && address < pr::code + traps_.size() * pr::trap_size;
}

// Rejects an address off a slot boundary, reads the spec's argument words from the stack, charges
// one unit for the call, and prefixes any Error the handler throws with the function's name while
// keeping its code.
void Process::call_trap(std::uint32_t address) {
  if ((address - pr::code) % pr::trap_size != 0)
    throw Error(error_code::fetch, "jump into the middle of the import traps at " + hex(address));
  const ImportSpec& spec = *traps_[(address - pr::code) / pr::trap_size];
  std::uint32_t args[16] = {};
  const std::uint32_t esp = stack_pointer();
  // ESP points at the return address, so argument i is at esp + 4 + 4i; a read from unmapped stack
  // throws from read32.
  for (std::uint32_t i = 0; i < spec.args; ++i) args[i] = read32(esp + 4 + 4 * i);
  charge(1);
  try {
    spec.handle(*this, std::span(args, spec.args));
  } catch (const Error& ex) {
    throw Error(ex.code, std::string(spec.name) + ": " + ex.what());
  }
}

std::uint32_t Process::stack_pointer() const { return engine.reg<std::uint32_t>(UC_X86_REG_ESP); }
void Process::set_result(std::uint32_t eax) { engine.set_reg(UC_X86_REG_EAX, eax); }

// Unlike Engine::read, a failure here carries the unmapped code, for reads at addresses the guest
// passed.
std::uint32_t Process::read32(std::uint32_t address) const {
  std::uint32_t v;
  if (uc_mem_read(engine.uc, address, &v, 4) != UC_ERR_OK)
    throw Error(error_code::unmapped, "read of unmapped address " + hex(address));
  return v;
}

std::vector<std::uint8_t> Process::read_bytes(std::uint32_t address, std::uint32_t size, std::string_view what) const {
  // Oversized requests are refused before anything is allocated; a zero size reads nothing and
  // returns an empty vector.
  if (size > max_string * 16)
    throw Error(error_code::unmapped, std::string(what) + " of " + std::to_string(size) + " bytes is too long");
  std::vector<std::uint8_t> bytes(size);
  if (size && uc_mem_read(engine.uc, address, bytes.data(), size) != UC_ERR_OK)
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
    // Each read stops at the page end, so a string ending just before an unmapped page is read
    // without touching that page.
    const std::uint32_t to_page = page_size - at % page_size;
    const std::uint32_t n = std::min<std::uint32_t>(sizeof chunk, to_page);
    if (uc_mem_read(engine.uc, at, chunk, n) != UC_ERR_OK)
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " runs into unmapped memory");
    const char* end = static_cast<const char*>(std::memchr(chunk, 0, n));
    text.append(chunk, end ? end - chunk : n);
    if (end) break;
    // Checked only after a chunk without a terminator, so a string may pass the cap by up to one
    // chunk before this throws.
    if (text.size() > max_string)
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " is longer than " +
                                            std::to_string(max_string) + " bytes");
    // With the loop's += this advances `at` by n, the bytes actually read; e.g. at 0x1F80 with
    // 0x1000-byte pages, 0x80 bytes are read and the next read starts at 0x2000.
    at = at - sizeof chunk + n;
  }
  // One unit per 4 bytes read, rounded down; charge changes the engine's counters, hence the cast
  // away from const.
  const_cast<Process*>(this)->charge(text.size() / 4);
  return text;
}

// Reads one UTF-16 unit at a time up to a zero unit, with no alignment required, and charges one
// unit per two characters.
std::u16string Process::read_wide(std::uint32_t address, std::string_view what) const {
  std::u16string text;
  for (std::uint32_t at = address;; at += 2) {
    std::uint16_t c;
    if (uc_mem_read(engine.uc, at, &c, 2) != UC_ERR_OK)
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " runs into unmapped memory");
    if (c == 0) break;
    text.push_back(static_cast<char16_t>(c));
    if (text.size() > max_string)
      throw Error(error_code::unmapped, std::string(what) + " at " + hex(address) + " is longer than " +
                                            std::to_string(max_string) + " characters");
  }
  const_cast<Process*>(this)->charge(text.size() / 2);
  return text;
}

// Memory the module may write: its image's writable pages, the stack, the
// heap, the thread and process blocks and the runtime's data.
bool Process::writable(std::uint32_t address, std::uint32_t size) const {
  // A 64-bit end, so address + size cannot wrap past 4 GiB.
  const std::uint64_t end = std::uint64_t{address} + size;
  auto inside = [&](std::uint32_t begin, std::uint32_t stop) { return address >= begin && end <= stop; };
  // A range in the image is judged only by the per-page writable flags, which Sandbox::protect
  // updates; the loop visits each page the range touches, e.g. base + 0xFF0 with size 0x20 checks
  // pages 0 and 1.
  if (engine.in_image(address, size)) {
    for (std::uint64_t p = address; p < end; p = (p / page_size + 1) * page_size)
      if (!engine.writable[(p - engine.base) / page_size]) return false;
    return true;
  }
  // Outside the image the whole range must lie within one of these regions; a range spanning two
  // of them is refused.
  return inside(region::stack_bottom, region::stack_top) || inside(pr::heap_begin, pr::heap_end) ||
         inside(pr::thread_block, pr::thread_block + page_size) ||
         inside(pr::process_block, pr::process_block + page_size) || inside(pr::data, pr::data_end);
}

// The write guard for handlers: checks writable, charges one unit per 4 bytes, then writes through
// the engine, so image writes go straight into the host's buffer.
void Process::write(std::uint32_t address, const void* bytes, std::uint32_t size, std::string_view what) {
  if (!writable(address, size))
    throw Error(error_code::write_protected, std::string(what) + ": write of " + std::to_string(size) + " bytes at " +
                                                 hex(address) + " outside the module's writable memory");
  charge(size / 4);
  engine.write(address, bytes, size);
}

void Process::write32(std::uint32_t address, std::uint32_t value, std::string_view what) {
  write(address, &value, 4, what);
}

// Both counters rise before either check; the per-call budget is checked first, so a call past
// both reports the per-call code.
void Process::charge(std::uint64_t units) {
  engine.count += units;
  engine.total += units;
  if (engine.count > engine.budgets.per_call)
    throw Error(error_code::instructions,
                "ran past its budget of " + std::to_string(engine.budgets.per_call) + " instructions");
  if (engine.total > engine.budgets.all_calls)
    throw Error(error_code::command_instructions, "ran past the budget of " + std::to_string(engine.budgets.all_calls) +
                                                      " instructions for all calls of this command together");
}

// The last-error value lives in the thread block, so guest code reading that field and the
// handlers see one value.
void Process::set_last_error(std::uint32_t code) { engine.write(pr::thread_block + teb::last_error, &code, 4); }
std::uint32_t Process::last_error() const {
  std::uint32_t v = 0;
  engine.read(pr::thread_block + teb::last_error, &v, 4);
  return v;
}
void Process::set_errno(std::uint32_t code) { engine.write(errno_address, &code, 4); }

// Keeps what fits in the remaining room and flags the rest as dropped; e.g. with 65,530 bytes
// held, a 10-byte text keeps 6 bytes and sets output_truncated_.
void Process::add_output(std::string_view text) {
  const std::size_t room = max_output - std::min(max_output, output_.size());
  if (text.size() > room) output_truncated_ = true;
  output_.append(text.substr(0, room));
}

// Hands over the collected output, with a note when any was dropped, and resets both members so
// the next command starts empty.
std::string Process::take_output() {
  std::string out = std::move(output_);
  if (output_truncated_) out += "\n[output past " + std::to_string(max_output) + " bytes left out]\n";
  // A moved-from string is valid but unspecified, so it is cleared explicitly.
  output_.clear();
  output_truncated_ = false;
  return out;
}

}  // namespace emu
