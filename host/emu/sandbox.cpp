// The sandbox's address space: the image, the stack, the host region, and
// the host's own access to them.
#include "host/emu/sandbox.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/emu/engine.h"
#include "host/emu/format.h"
#include "host/emu/user_mode.h"
#include "host/pe/virtual_view.h"

namespace emu {
namespace {

namespace ec = error_code;

// Protection as the Windows loader gives a section: writable sections are
// readable, and on x86 anything present can be read.
std::uint32_t protection(const pe::Section& s) {
  // Present means any of read, write or execute, so e.g. an execute-only section also becomes
  // readable; a section with none of them gets no rights.
  const bool r = s.readable() || s.writable() || s.executable();
  return (r ? UC_PROT_READ : 0) | (s.writable() ? UC_PROT_WRITE : 0) | (s.executable() ? UC_PROT_EXEC : 0);
}

}  // namespace

// Finds the section by relative address, each covering its mapped_extent; an address outside the
// image returns nullptr without scanning.
const pe::Section* Sandbox::Engine::section_at(std::uint64_t addr) const {
  if (!in_image(addr, 1)) return nullptr;
  const std::uint64_t rva = addr - base;
  for (const pe::Section& s : image.sections())
    if (rva >= s.rva && rva < s.rva + std::uint64_t{s.mapped_extent()}) return &s;
  return nullptr;
}

// The host's own read; an unmapped range throws host.error rather than the guest-facing unmapped
// code.
void Sandbox::Engine::read(std::uint32_t addr, void* out, std::size_t n) const {
  if (uc_mem_read(uc, addr, out, n) != UC_ERR_OK)
    throw Error(ec::other, "host read of " + std::to_string(n) + " bytes at unmapped address " + hex(addr));
}

// Image addresses go straight into the host buffer the image is mapped from, so a host write lands
// even on pages the code may not write; other addresses go through the emulator and throw
// host.error where unmapped.
void Sandbox::Engine::write(std::uint32_t addr, const void* in, std::size_t n) {
  if (in_image(addr, n)) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(memory.data()) + (addr - base), in, n);
    return;
  }
  if (uc_mem_write(uc, addr, in, n) != UC_ERR_OK)
    throw Error(ec::other, "host write of " + std::to_string(n) + " bytes at unmapped address " + hex(addr));
}

// Opens an emulator or takes a spare, maps the image from the host buffer one run of pages at a
// time and, on a new emulator, maps the fixed regions, enters level 3 and saves that CPU state in
// `fresh`; a reused one instead zeroes the stack and host data and restores `fresh`. Traps and
// import stubs are rewritten either way.
void Sandbox::Engine::map_memory() {
  const bool reused = take_spare();
  if (!reused) check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "emulator");
  // The image lives in the host's own buffer, which the emulator uses in
  // place: the host writes its words straight into it, whatever the code
  // may write. (Writing through the emulator would toggle page protection,
  // which costs a fresh memory map on every write.)
  memory.assign(image_size / page_size, {});
  // map_into lays the headers and sections out in the buffer and may throw pe::Error, which the
  // constructor turns into an emu::Error.
  image.map_into(base, std::span(reinterpret_cast<std::uint8_t*>(memory.data()), image.image_size()));
  // Pages no section covers, headers included, stay read-only.
  std::vector<std::uint32_t> perms(image_size / page_size, UC_PROT_READ);  // headers and gaps
  for (const pe::Section& s : image.sections()) {
    // Whole pages, from the section's first to the one its last byte lies in.
    const std::uint32_t end = std::min(round_to_page(std::uint64_t{s.rva} + pe::virtual_extent(s)), image_size);
    // E.g. a section at rva 0x1000 whose virtual extent is 0x1801 ends at 0x3000 once rounded, so
    // pages 1 and 2 take its rights; a later section overwrites an earlier one on a shared page.
    for (std::uint32_t p = s.rva / page_size; p < end / page_size; ++p) perms[p] = protection(s);
  }
  writable.resize(perms.size());
  // The code's write guard reads these flags, not the emulator's rights; protect keeps the two in
  // step.
  for (std::size_t p = 0; p < perms.size(); ++p) writable[p] = perms[p] & UC_PROT_WRITE;
  // One flag per image byte, cleared on every load.
  written.assign(image_size, false);
  // Maps each run of pages with equal rights as one region; e.g. rights R, R, RX, RW, RW give
  // three mappings of 2, 1 and 2 pages.
  for (std::uint32_t first = 0, last; first < perms.size(); first = last) {
    for (last = first + 1; last < perms.size() && perms[last] == perms[first]; ++last) {
    }
    check(uc_mem_map_ptr(uc, base + first * page_size, (last - first) * page_size, perms[first], &memory[first]),
          "mapping the module image");
  }
  // A reused emulator still has the fixed regions, so only a new one maps them.
  if (!reused) {
    check(uc_mem_map(uc, region::stack_bottom, region::stack_top - region::stack_bottom, UC_PROT_READ | UC_PROT_WRITE),
          "mapping the stack");
    check(uc_mem_map(uc, region::host_begin, region::host_data_end - region::host_begin, UC_PROT_READ),
          "mapping the host data");
    check(uc_mem_map(uc, traps_begin, page_size, UC_PROT_READ | UC_PROT_EXEC), "mapping the host functions");
    check(uc_mem_map(uc, gdt_address, page_size, UC_PROT_READ), "mapping the GDT");
    check(uc_mem_map(uc, user_mode_stub, page_size, UC_PROT_READ | UC_PROT_EXEC), "mapping the level-3 entry");
    check(uc_mem_map(uc, import_stubs, region::host_end - import_stubs, UC_PROT_READ | UC_PROT_EXEC),
          "mapping the import stubs");
  } else {
    // What an earlier sandbox left in the host's memory, cleared a page at a time.
    static constexpr std::array<std::uint8_t, page_size> zeros{};
    // Zeroes the stack and the host data region, one page per write.
    for (std::uint32_t p = region::stack_bottom; p < region::host_data_end; p += page_size)
      write(p, zeros.data(), zeros.size());
  }

  // Every trap not handed out is an int3; the return trap a `hlt` the
  // emulation stops before.
  std::vector<std::uint8_t> traps(page_size, 0xCC);
  // The return trap is the one hlt in the page.
  traps[return_trap - traps_begin] = 0xF4;
  write(traps_begin, traps.data(), traps.size());
  // Every import stub byte is hlt, so a call through an import the layer above has not rebound
  // halts.
  const std::vector<std::uint8_t> stubs(region::host_end - import_stubs, 0xF4);
  write(import_stubs, stubs.data(), stubs.size());

  if (reused) {
    // Restores the state saved after the first level-3 entry, so no register of the earlier
    // sandbox carries over.
    check(uc_context_restore(uc, fresh), "restoring the CPU state");
    return;
  }
  // Runs the entry stub once to reach level 3 with FS on the given segment; the stub is unmapped
  // right after, so the code can never reach it.
  check(enter_user_mode(uc, gdt_address, user_mode_stub, region::stack_top, fs.base, fs.limit),
        "entering privilege level 3");
  check(uc_mem_unmap(uc, user_mode_stub, page_size), "unmapping the level-3 entry");
  // An empty x87 stack with TOP at 0, as `fninit` leaves it.
  set_reg<std::uint16_t>(UC_X86_REG_FPSW, 0);
  // All eight tag pairs set to empty.
  set_reg<std::uint16_t>(UC_X86_REG_FPTAG, 0xFFFF);
  check(uc_context_alloc(uc, &fresh), "saving the CPU state");
  // Saved after the x87 reset, so every restore starts from an empty x87 stack.
  check(uc_context_save(uc, fresh), "saving the CPU state");
}

// Each imported function gets a stub of its own, whose address the loader
// stores in the function's address-table word; calling one stops the call.
// The layer above rebinds the imports it provides.
void Sandbox::Engine::bind_imports() {
  for (const pe::Import& imp : image.imports()) {
    // Stubs are one byte apart, one per import in order, so stub - import_stubs is the index into
    // import_names.
    const std::uint32_t stub = import_stubs + static_cast<std::uint32_t>(import_names.size());
    std::string name = imp.dll;
    name += '!';
    if (imp.name.empty()) name += '#';
    // Named "dll!name", or "dll!#ordinal" for an import by ordinal.
    name += imp.name.empty() ? std::to_string(imp.ordinal) : imp.name;
    import_names.push_back(std::move(name));
    // Goes through write's image path, so the address-table word is set even on a read-only page.
    write(base + imp.iat_rva, &stub, 4);
  }
}

// Checks the base before mapping anything: it must be non-zero, a multiple of 0x10000, keep the
// image below 4 GiB and clear of [region::lowest, region::host_end). Then maps memory, binds
// imports, installs hooks and, with a command budget, switches the counters to it.
Sandbox::Sandbox(pe::Image image, std::uint32_t base, Budgets budgets, FsSegment fs)
    : engine_(std::make_unique<Engine>(std::move(image), budgets, fs)) {
  Engine& e = *engine_;
  e.base = base;
  e.image_size = round_to_page(e.image.image_size());
  const std::uint64_t end = std::uint64_t{e.base} + e.image_size;
  if (e.base == 0 || e.base % 0x10000 != 0)
    throw Error(ec::base, "load: base " + hex(e.base) + " is not a non-zero multiple of 0x10000");
  if (end > 0x1'0000'0000ull)
    throw Error(ec::base, "load: the image at " + hex(e.base) + " (" + hex(e.image_size) +
                              " bytes) would run past the 4 GiB address space");
  // E.g. base 0x7F000000 with a 0x500000-byte image ends at 0x7F500000, past lowest 0x7F400000,
  // and is refused.
  if (e.base < region::host_end && end > region::lowest)
    throw Error(ec::base, "load: the image at " + hex(e.base) + " (" + hex(e.image_size) +
                              " bytes) overlaps the host's own memory " + hex(region::lowest) + ".." +
                              hex(region::host_end));
  try {
    e.map_memory();
  } catch (const pe::Error& ex) {
    throw Error(ex.code, std::string("load: ") + ex.what());
  }
  e.bind_imports();
  e.add_hooks();
  e.add_run_hook();
  // With a shared command budget, this sandbox's all-calls limit becomes the command's, and its
  // running total starts at what earlier sandboxes used.
  if (const auto& command = e.budgets.command) {
    e.budgets.all_calls = command->instructions;
    e.total = e.total_at_load = command->used;
  }
}

// Adds only what this sandbox ran to the shared count; e.g. used 1000 at load and a total of 1500
// now leave used at 1500.
Sandbox::~Sandbox() {
  if (engine_ && engine_->budgets.command) engine_->budgets.command->used += engine_->total - engine_->total_at_load;
}

const pe::Image& Sandbox::image() const { return engine_->image; }
std::uint32_t Sandbox::base() const { return engine_->base; }
std::uint32_t Sandbox::image_size() const { return engine_->image_size; }
const Budgets& Sandbox::budgets() const { return engine_->budgets; }
void Sandbox::charge(std::uint64_t instructions) { engine_->charge(instructions); }
const pe::Section* Sandbox::section_at(std::uint64_t address) const { return engine_->section_at(address); }
bool Sandbox::in_image(std::uint64_t address, std::uint64_t size) const { return engine_->in_image(address, size); }

// Each block starts on a fresh page and takes at least one, even when empty; e.g. 10 bytes at the
// region's start put the next block 0x1000 on, so the 0x2000-byte region holds two blocks of up to
// a page.
std::uint32_t Sandbox::add_host_data(std::span<const std::uint8_t> bytes) {
  Engine& e = *engine_;
  const std::uint32_t at = e.next_data;
  if (bytes.size() > region::host_data_end - at) throw Error(ec::usage, "the host data region is full");
  e.write(at, bytes.data(), bytes.size());
  e.next_data = round_to_page(std::uint64_t{at} + std::max<std::size_t>(bytes.size(), 1));
  return at;
}

// Writes one 4-byte entry per function: ret imm16 popping its argument words with the rest int3,
// or all int3 for an entry without arg_words. Without `at` the block is packed from next_trap and
// must end by the return trap; with `at` it must be non-empty and lie inside one region from map,
// and it gets a hook of its own while next_trap stays put.
std::uint32_t Sandbox::add_host_functions(std::span<const HostFunction> functions, HostFunctionHandler handler,
                                          std::optional<std::uint32_t> at, std::string_view what) {
  Engine& e = *engine_;
  const std::uint32_t first = at.value_or(e.next_trap);
  const std::uint64_t size = std::uint64_t{functions.size()} * host_function_size;
  if (!at && size > return_trap - first) throw Error(ec::usage, "the host function region is full");
  if (at) {
    const bool mapped = std::any_of(e.mappings.begin(), e.mappings.end(), [&](const Engine::Mapping& m) {
      // Ordered so no sum can overflow: the offset is checked against the region's size before the
      // block's size is checked against what remains.
      return first >= m.address && first - m.address <= m.size && size <= m.size - (first - m.address);
    });
    if (!mapped || size == 0) throw Error(ec::usage, "host functions at " + hex(first) + " outside mapped memory");
  }
  std::vector<std::uint8_t> traps(size, 0xCC);  // int3: not a function
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (!functions[i].arg_words) continue;
    // E.g. 2 argument words pop 8 bytes: C2 08 00, the fourth byte staying int3.
    const std::uint16_t pop = static_cast<std::uint16_t>(*functions[i].arg_words * 4);
    traps[i * host_function_size] = 0xC2;  // ret imm16
    traps[i * host_function_size + 1] = pop & 0xFF;
    traps[i * host_function_size + 2] = pop >> 8;
  }
  e.write(first, traps.data(), traps.size());
  e.functions.push_back({first, static_cast<std::uint32_t>(functions.size()), std::move(handler), std::string(what)});
  if (at)
    e.add_function_hook(first, first + static_cast<std::uint32_t>(size) - 1);
  else
    e.next_trap = first + static_cast<std::uint32_t>(size);
  return first;
}

// Reads from ESP + 4, past the return address; count 0 reads nothing, and an unmapped stack throws
// host.error.
std::vector<std::uint32_t> Sandbox::stack_arguments(std::uint32_t count) const {
  std::vector<std::uint32_t> args(count);
  if (count) engine_->read(engine_->reg<std::uint32_t>(UC_X86_REG_ESP) + 4, args.data(), count * 4);
  return args;
}

std::uint32_t Sandbox::stack_pointer() const { return engine_->reg<std::uint32_t>(UC_X86_REG_ESP); }
void Sandbox::set_result(std::uint32_t eax) { engine_->set_reg(UC_X86_REG_EAX, eax); }

// The range must lie between region::lowest and the stack; it is recorded in mappings, which
// add_host_functions checks `at` against.
void Sandbox::map(std::uint32_t address, std::uint32_t size, std::uint32_t rights) {
  Engine& e = *engine_;
  if (address < region::lowest || std::uint64_t{address} + size > region::stack_bottom)
    throw Error(ec::usage, "host mapping at " + hex(address) + " outside the layer above's region");
  e.check(uc_mem_map(e.uc, address, size, rights), "mapping host memory at " + hex(address));
  e.mappings.push_back({address, size});
}

// Changes the emulator's rights first; the image pages' writable flags change only when that
// succeeds, so the two never disagree.
bool Sandbox::protect(std::uint32_t address, std::uint32_t size, std::uint32_t rights) {
  Engine& e = *engine_;
  if (uc_mem_protect(e.uc, address, size, rights) != UC_ERR_OK) return false;
  for (std::uint64_t page = address; page < std::uint64_t{address} + size; page += page_size)
    if (e.in_image(page, 1)) e.writable[(page - e.base) / page_size] = rights & access::write;
  return true;
}

// Scans every region for the one holding the address, a region's end being inclusive; a failed
// query reads as nothing mapped.
std::uint32_t Sandbox::rights_at(std::uint32_t address) const {
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0, rights = 0;
  if (uc_mem_regions(engine_->uc, &regions, &count) != UC_ERR_OK) return 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (address >= regions[i].begin && address <= regions[i].end) rights = regions[i].perms;
  uc_free(regions);
  return rights;
}

void Sandbox::read(std::uint32_t address, void* out, std::size_t size) const { engine_->read(address, out, size); }
// Unlike read, reports an unmapped byte as false instead of throwing.
bool Sandbox::try_read(std::uint32_t address, void* out, std::size_t size) const {
  return uc_mem_read(engine_->uc, address, out, size) == UC_ERR_OK;
}
// The same page walk as Process::writable, but only the image counts; stack and heap are refused.
bool Sandbox::image_writable(std::uint32_t address, std::uint64_t size) const {
  const Engine& e = *engine_;
  if (!e.in_image(address, size)) return false;
  for (std::uint64_t p = address; p < std::uint64_t{address} + size; p = (p / page_size + 1) * page_size)
    if (!e.writable[(p - e.base) / page_size]) return false;
  return true;
}
void Sandbox::write(std::uint32_t address, const void* bytes, std::size_t size) {
  engine_->write(address, bytes, size);
}
std::uint32_t Sandbox::read32(std::uint32_t address) const {
  std::uint32_t v;
  engine_->read(address, &v, sizeof v);
  return v;
}

// Guards only the image's writable pages, then writes without charging the budgets; the Error
// carries the caller's code.
void Sandbox::write_for_guest(std::uint32_t address, const void* bytes, std::uint32_t size, std::string_view code,
                              std::string_view why) {
  if (!image_writable(address, size))
    throw Error(std::string(code), std::string(why) + ": " + std::to_string(size) + " bytes at " + hex(address) +
                                       " are not the module's writable memory");
  engine_->write(address, bytes, size);
}

std::uint32_t Sandbox::call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results) {
  return engine_->call(routine, args, x87_results);
}
double Sandbox::st0() const { return value_of(engine_->st0()); }
X87Value Sandbox::st0_register() const { return engine_->st0(); }
ExtendedClass Sandbox::st0_class() const { return class_of(engine_->st0()); }
std::size_t Sandbox::call_run(const CallRun& run, std::vector<X87Value>& results) {
  return engine_->call_run(run, results);
}

// Only stored in the engine; the emulator's registers, which the after-call getters read, are not
// touched here.
void Sandbox::set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr) {
  engine_->fpcw = x87_control_word;
  engine_->mxcsr = mxcsr;
}
std::uint16_t Sandbox::x87_control_word_after() const { return engine_->reg<std::uint16_t>(UC_X86_REG_FPCW); }
std::uint32_t Sandbox::mxcsr_after() const { return engine_->reg<std::uint32_t>(UC_X86_REG_MXCSR); }
std::uint64_t Sandbox::last_instruction_count() const { return engine_->count; }
std::uint64_t Sandbox::total_instruction_count() const { return engine_->total; }
std::uint64_t Sandbox::image_bytes_written() const { return engine_->bytes_written; }

}  // namespace emu
