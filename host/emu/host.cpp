/*
 * Loads a module image into a 32-bit x86 Unicorn emulator and runs its routines under guard. The
 * Host constructor checks the base and locates the ImportTable and Linkage exports.
 * Engine::map_memory then maps the image from the host's own page buffer plus the stack and host
 * pages, drops the CPU to level 3 and saves that state as fresh; bind_imports and add_hooks
 * follow, and attach runs the DLL entry. Each routine goes through Engine::call, which restores
 * fresh, plants arguments and a return to return_trap, runs, then checks the stack, callee-saved
 * registers and FPU state.
 */
#include "host/emu/host.h"

#include <unicorn/unicorn.h>

#include <array>
#include <bit>
#include <cstring>
#include <span>

#include "host/emu/format.h"
#include "host/emu/instruction_name.h"
#include "host/emu/services.h"
#include "host/emu/user_mode.h"
#include "host/emu/x87.h"
#include "host/pe/virtual_view.h"
#include "module/layout.h"

namespace emu {
namespace {

namespace ec = error_code;
constexpr std::uint32_t page = 0x1000;

// The host region, page by page: two service tables, the service traps, the
// GDT, the stub that drops to level 3 (unmapped once it has run), then one
// stub byte per imported function.
constexpr std::uint32_t table_address[2] = {region::host_begin, region::host_begin + page};
// The two service tables take one page each, so the traps start on the third page.
constexpr std::uint32_t traps_begin = region::host_begin + 2 * page;
constexpr std::uint32_t trap_size = 4;  // `ret imm16` plus padding
// One 4-byte trap per entry of each table: with N entries per table, the traps span 8N bytes.
constexpr std::uint32_t traps_end = traps_begin + 2 * service_table_entries * trap_size;
// Where routines called by the host return to: its own hook stops the
// emulator there (cheaper than uc_emu_start's `until`, which costs a fresh
// translation on every call).
constexpr std::uint32_t return_trap = traps_end;
// The return trap is the byte right after the last trap, so all traps and the return trap must fit
// in the single page mapped for them.
static_assert(return_trap < traps_begin + page);
// The remaining host pages follow one after another: the GDT, the level-3 entry stub, then the
// import stubs up to host_end.
constexpr std::uint32_t gdt_address = traps_begin + page;
constexpr std::uint32_t user_mode_stub = gdt_address + page;
constexpr std::uint32_t import_stubs = user_mode_stub + page;
// One stub byte per import: the most imports a pe::Image may hold must fit before host_end.
static_assert(import_stubs + pe::max_imports <= region::host_end);

// The stack pointer at the call, once the arguments are pushed: 4 mod 16, so
// code that assumes a 16-byte aligned stack is not silently accommodated.
constexpr std::uint32_t call_esp = region::stack_top - 0x100 + 4;
// Since 0x100 is a multiple of 16, this holds exactly when stack_top is one. The arguments occupy
// the bytes from call_esp upward, and the return address the word below.
static_assert(call_esp % 16 == 4);

// Values the callee-saved registers hold when the host calls; each must come back.
struct Saved {
  uc_x86_reg reg;
  const char* name;
  std::uint32_t value;
};
// Engine::call loads these before every routine and fails the call with callee_saved if any
// register differs on return.
constexpr Saved callee_saved[] = {{UC_X86_REG_EBX, "EBX", 0xB0B1B2B3},
                                  {UC_X86_REG_ESI, "ESI", 0x51515151},
                                  {UC_X86_REG_EDI, "EDI", 0xD1D1D1D1},
                                  {UC_X86_REG_EBP, "EBP", 0x7FEFFFF0}};
// The scratch registers get values of their own too, so nothing a routine
// leaves in them reaches the next call.
constexpr Saved scratch[] = {
    {UC_X86_REG_EAX, "EAX", 0xEAEAEAEA}, {UC_X86_REG_ECX, "ECX", 0xECECECEC}, {UC_X86_REG_EDX, "EDX", 0xEDEDEDED}};

// DF, the direction flag; a routine must return with it clear.
constexpr std::uint32_t eflags_df = 1u << 10;
// MXCSR's control bits: DAZ, the six exception masks, rounding, FZ. The six
// flag bits below them are the routine's to leave set.
constexpr std::uint32_t mxcsr_control = 0xFFC0;

// Rounds up to a whole page and narrows to 32 bits: 0x1001 gives 0x2000, 0x2000 stays, and 0 stays
// 0.
std::uint32_t round_up(std::uint64_t v) { return static_cast<std::uint32_t>((v + page - 1) / page * page); }

// What is being called, for messages: formatted only when something fails.
struct Routine {
  const char* role;
  std::uint32_t address;
  // Called only when a check fails, so successful calls never format the address.
  std::string describe() const { return std::string(role) + " at " + hex(address); }
};

// Translates the PE reader's error into emu::Error, keeping its code.
pe::Image read_image(const std::string& path) {
  try {
    return pe::Image::from_file(path);
  } catch (const pe::Error& e) {
    throw Error(e.code, e.what());
  }
}

}  // namespace

// All loaded-module state behind Host: the emulator handle, the image and its page buffer,
// per-page and per-byte write tracking, recorded service calls, FPU settings for calls,
// instruction counters and the current violation. Hooks receive this object as their user data.
struct Host::Engine {
  Host& host;
  pe::Image image;
  Options options;
  uc_engine* uc = nullptr;
  uc_context* fresh = nullptr;  // the CPU as every call starts: level 3, registers cleared, x87 empty
  // image_size is the image size rounded up to whole pages; base is the address of the image's
  // first byte.
  std::uint32_t base = 0, image_size = 0;
  std::uint32_t import_table = 0, linkage = 0;
  // Every service call the module made, in order, until clear_calls; service() caps the list at
  // max_recorded_calls.
  std::vector<ServiceCall> calls;
  // Pages aligned to 4096 bytes, so each emulated page of the image sits at a page-aligned host
  // address for uc_mem_map_ptr.
  struct alignas(4096) Page {
    std::uint8_t bytes[4096];
  };
  std::vector<Page> memory;    // the module image, mapped into the emulator in place
  std::vector<bool> writable;  // per page of the image: the module may write it
  std::vector<bool> written;   // per byte of the image: the module has written it
  // Distinct image bytes the module has written. Host writes go straight into memory and are not
  // counted.
  std::uint64_t bytes_written = 0;
  std::vector<std::string> import_names;  // "DLL!function" per stub
  // Called after a service's own handler, for each recorded service call.
  std::function<void(Host&, const ServiceCall&)> service_hook;
  // Loaded into every call and required back unchanged (MXCSR only in its control bits); set_fpu
  // replaces them.
  std::uint16_t fpcw = 0x037F;
  std::uint32_t mxcsr = 0x1F80;
  // count restarts at 0 with each call; total keeps growing across calls and feeds the all-calls
  // budget.
  std::uint64_t count = 0, total = 0;
  std::string violation_code;
  std::string violation;  // set by a hook, which then stops the emulator
  // Set before the detach entry call runs, so unload runs it at most once.
  bool unloaded = false;
  // Set before the attach entry call runs, so a failed attach is not tried again.
  bool attached = false;

  Engine(Host& h, pe::Image img, Options opt) : host(h), image(std::move(img)), options(opt) {}
  // The saved context is freed before the emulator it belongs to is closed.
  ~Engine() {
    if (fresh) uc_context_free(fresh);
    if (uc) uc_close(uc);
  }

  void check(uc_err err, std::string_view what) const {
    if (err != UC_ERR_OK) throw Error(ec::emulator, "load: " + std::string(what) + ": " + uc_strerror(err));
  }

  template <class T>
  T reg(uc_x86_reg r) const {
    // Value-initialised, so a register read that writes nothing yields zero.
    T v{};
    uc_reg_read(uc, r, &v);
    return v;
  }
  template <class T>
  void set_reg(uc_x86_reg r, T v) {
    uc_reg_write(uc, r, &v);
  }

  bool in_image(std::uint64_t addr, std::uint64_t n) const {
    // Ordered so nothing overflows: the offset is checked first, then n is compared with the space
    // left. With image_size 0x3000, an offset of 0x2FFE allows n up to 2, and n of 0 is accepted
    // even at the very end.
    return addr >= base && addr - base <= image_size && n <= image_size - (addr - base);
  }

  void read(std::uint32_t addr, void* out, std::size_t n) const {
    // One unreadable byte fails the whole read with record_pointer, the code for bad addresses
    // found in the module's records.
    if (uc_mem_read(uc, addr, out, n) != UC_ERR_OK)
      throw Error(ec::record_pointer, "host read of " + std::to_string(n) + " bytes at unmapped address " + hex(addr));
  }
  void write(std::uint32_t addr, const void* in, std::size_t n) {
    // Image bytes go straight into the host buffer the emulator maps in place. No page protection
    // applies and no write hook fires, so read-only image pages can be written, and written and
    // bytes_written stay unchanged.
    if (in_image(addr, n)) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(memory.data()) + (addr - base), in, n);
      return;
    }
    // Outside the image the emulator's own write is used, which fails on unmapped addresses.
    if (uc_mem_write(uc, addr, in, n) != UC_ERR_OK)
      throw Error(ec::record_pointer, "host write of " + std::to_string(n) + " bytes at unmapped address " + hex(addr));
  }
  void write_for_module(std::uint32_t addr, const void* in, std::uint32_t n, std::string_view why) {
    // Every page the range touches must be writable for the module; p jumps to the next page start
    // each round. For 8 bytes at base + 0x1FFC, pages 1 and 2 are checked.
    bool ok = in_image(addr, n);
    for (std::uint64_t p = addr; ok && p < std::uint64_t{addr} + n; p = (p / page + 1) * page)
      ok = writable[(p - base) / page];
    if (!ok)
      throw Error(ec::bad_pointer, std::string(why) + ": " + std::to_string(n) + " bytes at " + hex(addr) +
                                       " are not the module's writable memory");
    // Goes through write, so the bytes land in the image buffer without touching write tracking.
    write(addr, in, n);
  }

  const pe::Section* section_at(std::uint64_t addr) const {
    // Sections are matched by their virtual extent rounded up to a page, so the slack at the end
    // of a section's last page still names it; header bytes match no section.
    if (!in_image(addr, 1)) return nullptr;
    const std::uint64_t rva = addr - base;
    for (const pe::Section& s : image.sections())
      if (rva >= s.rva && rva < s.rva + std::uint64_t{round_up(pe::virtual_extent(s))}) return &s;
    return nullptr;
  }

  // Protection as the Windows loader gives a section: writable sections are
  // readable, and on x86 anything present can be read.
  static std::uint32_t protection(const pe::Section& s) {
    const bool r = s.readable() || s.writable() || s.executable();
    return (r ? UC_PROT_READ : 0) | (s.writable() ? UC_PROT_WRITE : 0) | (s.executable() ? UC_PROT_EXEC : 0);
  }

  // Order matters: enter_user_mode needs the GDT and stub pages mapped, and the stub is unmapped
  // only after it. The x87 state is set just before saving, so fresh holds a level-3 CPU with an
  // empty FPU stack.
  void map_memory() {
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "emulator");
    // The image lives in the host's own buffer, which the emulator uses in
    // place: the host writes its words straight into it, whatever the
    // module may write. (Writing through the emulator would toggle page
    // protection, which costs a fresh memory map on every write.)
    memory.assign(image_size / page, {});
    // One Page per 4096 bytes of the already rounded size. The image then fills only its own
    // unrounded image_size bytes, and the rounding tail stays zero.
    image.map_into(base, std::span(reinterpret_cast<std::uint8_t*>(memory.data()), image.image_size()));
    // Pages that no section covers keep read-only access.
    std::vector<std::uint32_t> perms(image_size / page, UC_PROT_READ);  // headers and gaps
    for (const pe::Section& s : image.sections()) {
      // Each section covers its pages up to its page-rounded virtual end, clipped to the image;
      // where two sections share a page, the later one's protection wins.
      const std::uint32_t end = std::min(round_up(std::uint64_t{s.rva} + pe::virtual_extent(s)), image_size);
      for (std::uint32_t p = s.rva / page; p < end / page; ++p) perms[p] = protection(s);
    }
    writable.resize(perms.size());
    for (std::size_t p = 0; p < perms.size(); ++p) writable[p] = perms[p] & UC_PROT_WRITE;
    // Byte-level first-write flags, set by on_write.
    written.assign(image_size, false);
    // Each run of pages with equal permissions becomes one mapping. Permissions R, R, RX, RW, RW
    // give three uc_mem_map_ptr calls, over 2, 1 and 2 pages.
    for (std::uint32_t first = 0, last; first < perms.size(); first = last) {
      for (last = first + 1; last < perms.size() && perms[last] == perms[first]; ++last) {
      }
      check(uc_mem_map_ptr(uc, base + first * page, (last - first) * page, perms[first], &memory[first]),
            "mapping the module image");
    }
    check(uc_mem_map(uc, region::stack_bottom, region::stack_top - region::stack_bottom, UC_PROT_READ | UC_PROT_WRITE),
          "mapping the stack");
    // The module can read the service tables but not write them.
    check(uc_mem_map(uc, region::host_begin, 2 * page, UC_PROT_READ), "mapping the service tables");
    check(uc_mem_map(uc, traps_begin, page, UC_PROT_READ | UC_PROT_EXEC), "mapping the service traps");
    check(uc_mem_map(uc, gdt_address, page, UC_PROT_READ), "mapping the GDT");
    check(uc_mem_map(uc, user_mode_stub, page, UC_PROT_READ | UC_PROT_EXEC), "mapping the level-3 entry");
    check(uc_mem_map(uc, import_stubs, region::host_end - import_stubs, UC_PROT_READ | UC_PROT_EXEC),
          "mapping the import stubs");

    // Every entry of both tables leads to its own trap: `ret 4*n` for a
    // known service, `int3` for an entry the host does not offer (the hook
    // reports it before it runs).
    std::vector<std::uint8_t> traps(traps_end - traps_begin + 1, 0xCC);
    // Both tables share one service numbering, but each entry gets its own trap, so the slot index
    // later tells service() which table was used.
    for (int t = 0; t < 2; ++t) {
      std::array<std::uint32_t, service_table_entries> entries{};
      for (std::uint32_t i = 0; i < service_table_entries; ++i) {
        const std::uint32_t at = (t * service_table_entries + i) * trap_size;
        entries[i] = traps_begin + at;
        // Services are looked up by byte offset into the table: entry i is offset 4i.
        if (const ServiceSpec* s = find_service(i * layout::word)) {
          // The trap's `ret` pops the arguments: 3 arguments give a pop of 12, stored
          // little-endian in the next two bytes.
          const std::uint16_t pop = static_cast<std::uint16_t>(s->arg_count * layout::word);
          traps[at] = 0xC2;
          traps[at + 1] = pop & 0xFF;
          traps[at + 2] = pop >> 8;
        }
      }
      // Each table entry holds the address of its own trap.
      write(table_address[t], entries.data(), sizeof entries);
    }
    // traps holds one byte beyond traps_end - traps_begin, and that byte is the return trap.
    traps.back() = 0xF4;  // return trap: emulation stops before it runs
    write(traps_begin, traps.data(), traps.size());
    // Every possible stub byte is filled alike; on_import stops execution at any of them before it
    // runs.
    const std::vector<std::uint8_t> stubs(region::host_end - import_stubs, 0xF4);
    write(import_stubs, stubs.data(), stubs.size());

    check(enter_user_mode(uc, gdt_address, user_mode_stub, region::stack_top), "entering privilege level 3");
    // The level-3 entry is needed only once, so afterwards nothing is mapped at that address.
    check(uc_mem_unmap(uc, user_mode_stub, page), "unmapping the level-3 entry");
    // An empty x87 stack with TOP at 0, as `fninit` leaves it.
    set_reg<std::uint16_t>(UC_X86_REG_FPSW, 0);
    // A tag word of 0xFFFF marks all eight registers empty.
    set_reg<std::uint16_t>(UC_X86_REG_FPTAG, 0xFFFF);
    check(uc_context_alloc(uc, &fresh), "saving the CPU state");
    // The snapshot that every call restores first.
    check(uc_context_save(uc, fresh), "saving the CPU state");
  }

  // Each imported function gets a stub of its own, whose address the loader
  // stores in the function's address-table word.
  void bind_imports() {
    for (const pe::Import& imp : image.imports()) {
      // Stubs are numbered in import order, one byte apart, so stub - import_stubs is the index
      // into import_names.
      const std::uint32_t stub = import_stubs + static_cast<std::uint32_t>(import_names.size());
      std::string name = imp.dll;
      name += '!';
      // An import by ordinal has no name and shows as '#' plus the ordinal, such as DLL!#5.
      if (imp.name.empty()) name += '#';
      name += imp.name.empty() ? std::to_string(imp.ordinal) : imp.name;
      import_names.push_back(std::move(name));
      // Binding writes the stub's address into the import's address-table word inside the image.
      write(base + imp.iat_rva, &stub, 4);
    }
  }

  // Registers every guard for the loaded image; the hook handles are not kept.
  void add_hooks() {
    uc_hook h;
    // Every instruction but the return trap counts against the budgets.
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, 0, return_trap - 1),
          "hooking instructions");
    check(
        uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, return_trap + 1, 0xFFFF'FFFF),
        "hooking instructions");
    // Covers every service trap but not the return trap at traps_end.
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_trap), this, traps_begin, traps_end - 1),
          "hooking service traps");
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_return), this, return_trap, return_trap),
          "hooking the return trap");
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_import), this, import_stubs,
                      region::host_end - 1),
          "hooking the import stubs");
    // A begin of 1 and an end of 0 stands for all addresses.
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_bad_access), this, 1, 0),
          "hooking memory faults");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
          "hooking CPU exceptions");
    // The emulator lets in/out pass at any privilege level, and treats
    // syscall/sysenter as hooks: each is refused here.
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_in), this, 1, 0, UC_X86_INS_IN), "hooking in");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0, UC_X86_INS_OUT),
          "hooking out");
    for (uc_x86_insn insn : {UC_X86_INS_SYSCALL, UC_X86_INS_SYSENTER})
      check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_system_call), this, 1, 0, insn),
            "hooking system calls");
    // Write hooks cover each writable section's page-rounded extent; sections with no extent are
    // skipped.
    for (const pe::Section& s : image.sections()) {
      if (!s.writable() || pe::virtual_extent(s) == 0) continue;
      const std::uint64_t first = std::uint64_t{base} + s.rva;
      check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_write), this, first,
                        first + round_up(pe::virtual_extent(s)) - 1),
            "hooking writes");
    }
  }

  void stop(std::string code, std::string why) {
    // The first reason of a run is kept; a later stop only halts again.
    if (violation.empty()) {
      violation = std::move(why);
      violation_code = std::move(code);
    }
    uc_emu_stop(uc);
  }

  // Counts every instruction outside the return trap and checks the per-call budget first, then
  // the all-calls budget.
  static void on_instruction(uc_engine*, std::uint64_t, std::uint32_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    ++e->total;
    if (++e->count > e->options.instruction_budget)
      e->stop(ec::instructions,
              "ran past its budget of " + std::to_string(e->options.instruction_budget) + " instructions");
    else if (e->total > e->options.command_instruction_budget)
      e->stop(ec::command_instructions, "ran past the budget of " +
                                            std::to_string(e->options.command_instruction_budget) +
                                            " instructions for all calls of this command together");
  }

  static void on_return(uc_engine* uc, std::uint64_t, std::uint32_t, void*) { uc_emu_stop(uc); }

  static void on_trap(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    // Each trap starts on a 4-byte boundary, so landing at traps_begin + 6, inside a trap, is a
    // fetch error.
    if ((address - traps_begin) % trap_size != 0)
      e->stop(ec::fetch, "jumped into the middle of the host's service traps at " + hex(address));
    else
      e->service(static_cast<std::uint32_t>(address));
  }

  static void on_import(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    // Index of the stub in bind order; a stub byte past the bound imports is a stray jump.
    const std::uint64_t index = address - import_stubs;
    if (index < e->import_names.size())
      e->stop(ec::import_call, "called " + e->import_names[index] + ", which this host does not provide");
    else
      e->stop(ec::fetch, "jumped to " + hex(address) + " in the host's memory");
  }

  void service(std::uint32_t address) {
    // Slots number the traps across both tables: with N entries per table, slot N + 5 is table 1
    // at table offset 20.
    const std::uint32_t slot = (address - traps_begin) / trap_size;
    const int table = slot / service_table_entries;
    const std::uint32_t entry = slot % service_table_entries * layout::word;
    const ServiceSpec* spec = find_service(entry);
    // Stopping here means the int3 in an unknown entry's trap never runs.
    if (!spec) {
      stop(ec::unknown_service, "call to unknown host entry " + std::to_string(entry / layout::word) +
                                    " (table offset " + std::to_string(entry) + ")");
      return;
    }
    // Checked before recording, so at most max_recorded_calls are kept and the next service call
    // stops the run.
    if (calls.size() >= max_recorded_calls) {
      stop(ec::service_calls, "made more than " + std::to_string(max_recorded_calls) + " service calls");
      return;
    }
    try {
      // Records the service's offset, name and arguments, and the address of the table the module
      // used.
      ServiceCall call{entry, spec->name, std::vector<std::uint32_t>(spec->arg_count), table_address[table]};
      const std::uint32_t esp = reg<std::uint32_t>(UC_X86_REG_ESP);
      // Arguments are the words above the return address the module's call pushed, starting at ESP
      // + 4; after the handler, the trap's `ret` pops them.
      if (spec->arg_count) read(esp + 4, call.args.data(), spec->arg_count * layout::word);
      calls.push_back(std::move(call));
      // The recorded call goes by reference to the service's handler first, then to service_hook.
      if (spec->handle) spec->handle(host, calls.back());
      if (service_hook) service_hook(host, calls.back());
    } catch (const Error& ex) {
      // Handler errors become the run's violation, prefixed with the service name, instead of
      // leaving the callback as exceptions.
      stop(ex.code, std::string(spec->name) + ": " + ex.what());
    } catch (const std::exception& ex) {
      stop(ec::other, std::string(spec->name) + " failed: " + ex.what());
    }
  }

  static void on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    // Counts each image byte once, at the module's first write to it.
    for (std::uint64_t a = address; a < address + static_cast<std::uint64_t>(size); ++a) {
      if (!e->in_image(a, 1) || e->written[a - e->base]) continue;
      e->written[a - e->base] = true;
      ++e->bytes_written;
    }
  }

  std::string place(std::uint64_t address) const {
    const pe::Section* s = section_at(address);
    return s ? " (section " + s->name + ")" : in_image(address, 1) ? " (the module's headers)" : "";
  }

  // Describes an invalid access and returns false, leaving it unhandled so the run ends; stop has
  // already recorded why.
  static bool on_bad_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    const std::string where = hex(address) + e->place(address);
    switch (type) {
      case UC_MEM_WRITE_PROT:
        e->stop(ec::write_protected,
                e->in_image(address, 1)
                    ? "wrote " + std::to_string(size) + " bytes into a read-only part of its own image at " + where
                    : "wrote to read-only host memory at " + where);
        break;
      case UC_MEM_FETCH_PROT: e->stop(ec::fetch, "executed outside the module's code at " + where); break;
      case UC_MEM_FETCH_UNMAPPED: e->stop(ec::fetch, "jumped to unmapped address " + where); break;
      case UC_MEM_READ_UNMAPPED:
      // Unmapped and protected reads share one message.
      case UC_MEM_READ_PROT: e->stop(ec::unmapped, "read unmapped or unreadable address " + where); break;
      default: e->stop(ec::unmapped, "wrote to unmapped address " + where); break;
    }
    return false;
  }

  // Up to 15 bytes of code at `address`, fewer where the mapping ends.
  std::vector<std::uint8_t> code_at(std::uint32_t address) const {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < 15; ++i) {
      std::uint8_t b;
      if (uc_mem_read(uc, address + i, &b, 1) != UC_ERR_OK) break;
      bytes.push_back(b);
    }
    return bytes;
  }
  // An unreadable byte reads as 0.
  std::uint8_t byte_at(std::uint32_t address) const {
    std::uint8_t b = 0;
    uc_mem_read(uc, address, &b, 1);
    return b;
  }

  static void on_interrupt(uc_engine*, std::uint32_t intno, void* data) {
    auto* e = static_cast<Engine*>(data);
    const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
    // Traps (int N, int3, into) leave EIP after the instruction, faults on it.
    if (intno == 3 && e->byte_at(eip - 1) == 0xCC)
      return e->stop(ec::interrupt, "executed int3 (a breakpoint) at " + hex(eip - 1));
    if (intno == 4 && e->byte_at(eip - 1) == 0xCE) return e->stop(ec::interrupt, "executed into at " + hex(eip - 1));
    // `int n` is two bytes, its opcode followed by n, so both must match for EIP - 2 to be named
    // as the instruction.
    if (e->byte_at(eip - 2) == 0xCD && e->byte_at(eip - 1) == intno)
      return e->stop(ec::interrupt, "executed " + instruction_name(e->code_at(eip - 2)) + " at " + hex(eip - 2) +
                                        ", a system call this host does not offer");
    // Not one of the trap instructions, so EIP is at the faulting instruction itself.
    const std::string name = instruction_name(e->code_at(eip));
    switch (intno) {
      case 13:
        // A general-protection fault from a port instruction is reported as I/O; any other as
        // privileged.
        return e->stop(name == "in" || name == "out" || name == "ins" || name == "outs" ? ec::io : ec::privileged,
                       "executed " + name + " at " + hex(eip) + ", which user-mode code may not");
      case 0: return e->stop(ec::fault, "divided by zero (" + name + ") at " + hex(eip));
      case 6: return e->stop(ec::invalid, "executed an invalid instruction (" + name + ") at " + hex(eip));
      default:
        return e->stop(ec::fault,
                       "raised CPU exception " + std::to_string(intno) + " at " + hex(eip) + " (" + name + ")");
    }
  }

  // Port input stops the run at once; the value returned stands in for the port's input.
  static std::uint32_t on_in(uc_engine*, std::uint32_t port, int, void* data) {
    auto* e = static_cast<Engine*>(data);
    const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
    e->stop(ec::io, "executed " + instruction_name(e->code_at(eip)) + " from port " + hex(port) + " at " + hex(eip) +
                        ", which user-mode code may not");
    return 0;
  }
  static void on_out(uc_engine*, std::uint32_t port, int, std::uint32_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
    e->stop(ec::io, "executed " + instruction_name(e->code_at(eip)) + " to port " + hex(port) + " at " + hex(eip) +
                        ", which user-mode code may not");
  }
  static void on_system_call(uc_engine*, void* data) {
    auto* e = static_cast<Engine*>(data);
    const std::uint32_t eip = e->reg<std::uint32_t>(UC_X86_REG_EIP);
    e->stop(ec::interrupt, "executed " + instruction_name(e->code_at(eip)) + " at " + hex(eip) +
                               ", a system call this host does not offer");
  }

  // Calls a stdcall routine with the guards armed; returns EAX. `x87_results`
  // is the number of values the routine must leave on the x87 stack. Every
  // call starts from the same CPU state, whatever the last one left.
  std::uint32_t call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results) {
    // At entry ESP points to the return address just below the arguments, as a `call` would leave
    // it.
    const std::uint32_t esp = call_esp - 4;
    // The arguments live in stack memory, which restoring the register context does not touch.
    write(call_esp, args.data(), args.size_bytes());
    write(esp, &return_trap, 4);
    // Restoring fresh first resets every register, and the values below are then set over it.
    check(uc_context_restore(uc, fresh), "restoring the CPU state");
    set_reg<std::uint32_t>(UC_X86_REG_ESP, esp);
    for (const Saved& s : callee_saved) set_reg(s.reg, s.value);
    for (const Saved& s : scratch) set_reg(s.reg, s.value);
    // The same EFLAGS value starts every call, with the direction flag clear.
    set_reg<std::uint32_t>(UC_X86_REG_EFLAGS, 0x202);
    set_reg<std::uint16_t>(UC_X86_REG_FPCW, fpcw);
    set_reg<std::uint32_t>(UC_X86_REG_MXCSR, mxcsr);
    // The per-call counter and any violation from an earlier call are cleared before the run.
    count = 0;
    violation.clear();
    violation_code.clear();

    // With no end address, timeout or count, the run ends only through a hook's stop or an
    // emulator error.
    const uc_err err = uc_emu_start(uc, routine.address, 0, 0, 0);
    auto fail = [&](const std::string& code, const std::string& what) {
      throw Error(code, routine.describe() + ": " + what);
    };
    // A reason recorded by a hook takes precedence over the emulator's error code.
    if (!violation.empty()) fail(violation_code, violation);
    const std::uint32_t eip = reg<std::uint32_t>(UC_X86_REG_EIP);
    if (err == UC_ERR_INSN_INVALID)
      fail(ec::invalid, "executed an invalid instruction (" + instruction_name(code_at(eip)) + ") at " + hex(eip));
    if (err != UC_ERR_OK) fail(ec::fault, std::string(uc_strerror(err)) + " at " + hex(eip));
    // Any other stop without a violation means the routine never returned to the trap.
    if (eip != return_trap) fail(ec::no_return, "stopped at " + hex(eip) + " without returning");

    // A stdcall routine removes its return address and its arguments. With 2 arguments ESP must
    // come back as call_esp + 8; a plain `ret` leaves call_esp, off by -8.
    const std::uint32_t expected_esp = call_esp + static_cast<std::uint32_t>(args.size_bytes());
    const std::uint32_t got_esp = reg<std::uint32_t>(UC_X86_REG_ESP);
    if (got_esp != expected_esp)
      fail(ec::stack, "returned with the stack pointer off by " +
                          std::to_string(static_cast<std::int32_t>(got_esp - expected_esp)) +
                          " bytes (it must remove its " + std::to_string(args.size()) + " argument word(s))");
    for (const Saved& s : callee_saved) {
      const std::uint32_t v = reg<std::uint32_t>(s.reg);
      if (v != s.value)
        fail(ec::callee_saved,
             std::string("did not preserve ") + s.name + " (" + hex(s.value) + " became " + hex(v) + ")");
    }
    if (reg<std::uint32_t>(UC_X86_REG_EFLAGS) & eflags_df)
      fail(ec::direction_flag, "returned with the direction flag set");
    // results is 1 for a value routine and 0 for every other call made in this file.
    check_x87_stack(x87_results, fail);
    const std::uint16_t got_fpcw = reg<std::uint16_t>(UC_X86_REG_FPCW);
    if (got_fpcw != fpcw)
      fail(ec::x87_control, "changed the x87 control word from " + pe::hex(fpcw, 4) + " to " + pe::hex(got_fpcw, 4) +
                                " without restoring it");
    const std::uint32_t got_mxcsr = reg<std::uint32_t>(UC_X86_REG_MXCSR);
    if ((got_mxcsr & mxcsr_control) != (mxcsr & mxcsr_control))
      fail(ec::mxcsr, "changed the MXCSR control bits from " + pe::hex(mxcsr & mxcsr_control, 4) + " to " +
                          pe::hex(got_mxcsr & mxcsr_control, 4) + " without restoring them");
    // EAX is returned for every routine; callers that expect no result ignore it.
    return reg<std::uint32_t>(UC_X86_REG_EAX);
  }

  // The stack starts empty with TOP at 0; a routine returning a value leaves
  // exactly that one register, ST(0) in physical slot 7, and nothing else.
  template <class Fail>
  void check_x87_stack(int results, Fail& fail) const {
    // Two tag bits per physical register; 3 means empty.
    const std::uint16_t tags = reg<std::uint16_t>(UC_X86_REG_FPTAG);
    // TOP is held in bits 11 to 13 of the status word.
    const int top = (reg<std::uint16_t>(UC_X86_REG_FPSW) >> 11) & 7;
    int depth = 0;
    std::string valid;
    // Counts the non-empty registers and lists their physical numbers for the message.
    for (int i = 0; i < 8; ++i) {
      if (((tags >> (2 * i)) & 3) == 3) continue;
      ++depth;
      valid += (valid.empty() ? "" : ", ") + std::to_string(i);
    }
    if (depth != results)
      fail(ec::x87_depth,
           "left " + std::to_string(depth) + " value(s) on the x87 stack, expected " + std::to_string(results));
    // No results leave TOP at 0; one result leaves it at 7, (8 - 1) % 8.
    const int expected_top = (8 - results) % 8;
    // With a result, the register at the expected top must also be non-empty.
    const bool top_valid = results == 0 || ((tags >> (2 * expected_top)) & 3) != 3;
    if (top != expected_top || !top_valid)
      fail(ec::x87_depth, "left the x87 stack top at register " + std::to_string(top) + " with register(s) " +
                              (valid.empty() ? "none" : valid) + " tagged valid; the caller expects top " +
                              std::to_string(expected_top) + (results ? " holding the result" : " and none valid"));
  }

  double st0() const {
    // TOP selects which physical slot holds ST(0), read as FP0 + TOP; after a one-result check
    // this is slot 7.
    const int top = (reg<std::uint16_t>(UC_X86_REG_FPSW) >> 11) & 7;
    // The emulator reports a slot as the 64-bit significand, then sign and exponent.
    struct {
      std::uint64_t significand;
      std::uint16_t sign_exponent;
    } value{};
    uc_reg_read(uc, static_cast<uc_x86_reg>(UC_X86_REG_FP0 + top), &value);
    // The extended-precision value is converted to double by extended_to_double.
    return extended_to_double(value.significand, value.sign_exponent);
  }
};

// Reads the file first, so PE errors surface as emu::Error.
Host::Host(const std::string& gau_path, Options options) : Host(read_image(gau_path), options) {}

// Load order: place and check the image, locate the two required exports, map memory, bind
// imports, install hooks, then attach if asked.
Host::Host(pe::Image image, Options options) {
  // The Engine keeps a reference back to this Host, which service handlers receive.
  engine_ = std::make_unique<Engine>(*this, std::move(image), options);
  Engine& e = *engine_;
  e.base = options.base.value_or(e.image.preferred_base());
  // image_size is page-rounded here, so every later bound, mapping and buffer uses whole pages.
  e.image_size = round_up(e.image.image_size());
  const std::uint64_t end = std::uint64_t{e.base} + e.image_size;
  // The base must be non-zero and 64 KiB aligned: 0x10000000 passes, 0x10008000 fails.
  if (e.base == 0 || e.base % 0x10000 != 0)
    throw Error(ec::base, "load: base " + hex(e.base) + " is not a non-zero multiple of 0x10000");
  // end is computed in 64 bits, so an image ending exactly at 4 GiB passes and one a page longer
  // fails.
  if (end > 0x1'0000'0000ull)
    throw Error(ec::base, "load: the image at " + hex(e.base) + " (" + hex(e.image_size) +
                              " bytes) would run past the 4 GiB address space");
  // An interval overlap test: the image is refused if it starts below host_end and ends above
  // stack_bottom.
  if (e.base < region::host_end && end > region::stack_bottom)
    throw Error(ec::base, "load: the image at " + hex(e.base) + " (" + hex(e.image_size) +
                              " bytes) overlaps the host's own memory " + hex(region::stack_bottom) + ".." +
                              hex(region::host_end));
  // Resolves an export to its address and checks that size bytes at its RVA fit inside the image;
  // the sum is taken in 64 bits so a huge RVA cannot wrap.
  auto record = [&](const char* name, std::uint32_t size) {
    std::uint32_t rva;
    try {
      rva = e.image.export_rva(name);
    } catch (const pe::Error& ex) {
      throw Error(ec::exports, std::string("load: ") + ex.what());
    }
    if (std::uint64_t{rva} + size > e.image_size)
      throw Error(ec::exports, std::string("load: the ") + std::to_string(size) + "-byte " + name + " at RVA " +
                                   hex(rva) + " runs past the image end " + hex(e.image_size));
    return e.base + rva;
  };
  e.import_table = record("ImportTable", layout::import_table::size);
  e.linkage = record("Linkage", layout::linkage::size);
  try {
    e.map_memory();
  } catch (const pe::Error& ex) {
    throw Error(ex.code, std::string("load: ") + ex.what());
  }
  e.bind_imports();
  e.add_hooks();
  // Without attach, the entry point does not run and no service table is published until attach()
  // is called.
  if (options.attach) attach();
}

void Host::attach() {
  Engine& e = *engine_;
  if (e.attached) return;
  e.attached = true;
  // A module with no entry point is attached without a call.
  if (e.image.entry_rva() != 0) {
    // The DLL entry arguments: module base, reason 1 (process attach), and reserved 0.
    const std::uint32_t args[] = {e.base, 1, 0};
    const std::uint32_t result = e.call({"DLL entry (process attach)", e.base + e.image.entry_rva()}, args, 0);
    if (result != 1) throw Error(ec::entry, "load: DLL entry answered " + hex(result) + " to process attach, not 1");
  }
  // Only after a successful entry call is the first table's address written into the ImportTable's
  // services word.
  write32(e.import_table + layout::import_table::services, table_address[0]);
}

bool Host::attached() const { return engine_->attached; }

// unload may run module code that throws; the destructor swallows the exception.
Host::~Host() {
  try {
    unload();
  } catch (const std::exception&) {
    // A destructor has nowhere to report to; unload() reports for callers who ask.
  }
}

void Host::unload() {
  Engine& e = *engine_;
  // Detach runs only for an attached host, and at most once.
  if (e.unloaded || !e.attached) return;
  e.unloaded = true;
  if (e.image.entry_rva() != 0) {
    const std::uint32_t args[] = {e.base, 0, 0};
    const std::uint32_t result = e.call({"DLL entry (process detach)", e.base + e.image.entry_rva()}, args, 0);
    if (result != 1) throw Error(ec::entry, "unload: DLL entry answered " + hex(result) + " to process detach, not 1");
  }
}

const pe::Image& Host::image() const { return engine_->image; }
const Options& Host::options() const { return engine_->options; }
std::uint32_t Host::base() const { return engine_->base; }
std::uint32_t Host::import_table() const { return engine_->import_table; }
std::uint32_t Host::linkage() const { return engine_->linkage; }
// Any value of which other than 0 selects table 1.
std::uint32_t Host::service_table(int which) const { return table_address[which == 0 ? 0 : 1]; }

// Unlike record in the constructor, this does not check that anything at the export fits the
// image.
std::uint32_t Host::export_address(std::string_view name) const {
  try {
    return engine_->base + engine_->image.export_rva(name);
  } catch (const pe::Error& e) {
    throw Error(ec::exports, e.what());
  }
}

// Host reads go through the emulator, so they see the image buffer and the host pages alike, and
// throw on unmapped bytes.
std::uint32_t Host::read32(std::uint32_t addr) const {
  std::uint32_t v;
  engine_->read(addr, &v, sizeof v);
  return v;
}
std::uint64_t Host::read64(std::uint32_t addr) const {
  std::uint64_t v;
  engine_->read(addr, &v, sizeof v);
  return v;
}
// The eight bytes are reinterpreted, not converted.
double Host::read_f64(std::uint32_t addr) const { return std::bit_cast<double>(read64(addr)); }

// Reads one byte at a time until the terminator. With max_length 4, the bytes a, b, c, 0 give
// "abc", while a, b, c, d with no terminator throw unterminated.
std::string Host::read_cstring(std::uint32_t addr, std::size_t max_length) const {
  std::string text;
  for (char c; text.size() < max_length;) {
    engine_->read(addr + static_cast<std::uint32_t>(text.size()), &c, 1);
    if (c == '\0') return text;
    text.push_back(c);
  }
  throw Error(ec::unterminated,
              "string at " + hex(addr) + " has no terminator within " + std::to_string(max_length) + " bytes");
}

std::vector<std::uint8_t> Host::read_bytes(std::uint32_t addr, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  engine_->read(addr, bytes.data(), size);
  return bytes;
}

// Host writes skip the writable check; write_for_module is the checked form.
void Host::write32(std::uint32_t addr, std::uint32_t value) { engine_->write(addr, &value, sizeof value); }
void Host::write64(std::uint32_t addr, std::uint64_t value) { engine_->write(addr, &value, sizeof value); }
void Host::write_f64(std::uint32_t addr, double value) { write64(addr, std::bit_cast<std::uint64_t>(value)); }
void Host::write_for_module(std::uint32_t addr, const void* bytes, std::uint32_t size, std::string_view why) {
  engine_->write_for_module(addr, bytes, size, why);
}

void Host::call_module_init() {
  // The routine's address is read from the Linkage record on each call; the routine takes no
  // arguments and must leave the x87 stack empty.
  engine_->call({"ModuleInit (Linkage +4)", read32(engine_->linkage + layout::linkage::init)}, {}, 0);
}

void Host::call_module_deinit() {
  engine_->call({"ModuleDeinit (Linkage +8)", read32(engine_->linkage + layout::linkage::deinit)}, {}, 0);
}

namespace {
// Maps a gauge header offset to its role for messages; nullptr marks an offset that names no
// lifecycle routine.
const char* routine_role(std::uint32_t offset) {
  namespace g = layout::gauge_header;
  switch (offset) {
    case g::query: return "query routine";
    case g::install: return "install routine";
    case g::initialize: return "initialize routine";
    case g::update: return "update routine";
    case g::generate: return "generate routine";
    case g::draw: return "draw routine";
    case g::kill: return "kill routine";
  }
  return nullptr;
}
}  // namespace

void Host::call_lifecycle(std::uint32_t header_addr, std::uint32_t routine_offset, std::optional<std::uint32_t> arg) {
  const char* role = routine_role(routine_offset);
  if (!role)
    throw Error(ec::usage, "gauge header offset " + std::to_string(routine_offset) + " names no lifecycle routine");
  // Only install and generate take an argument word, and they receive 0 when none is given;
  // passing one to any other routine is a usage error.
  const bool takes_value =
      routine_offset == layout::gauge_header::install || routine_offset == layout::gauge_header::generate;
  if (arg && !takes_value) throw Error(ec::usage, std::string(role) + " takes no argument");
  const std::uint32_t value = arg.value_or(0);
  // A span of length 0 passes no arguments, so those routines must return with ESP at call_esp.
  engine_->call({role, read32(header_addr + routine_offset)},
                std::span<const std::uint32_t>(&value, takes_value ? 1 : 0), 0);
}

double Host::call_value_routine(std::uint32_t needle_addr, double raw) {
  // Passes the double's exact bit pattern on.
  return call_value_routine_bits(needle_addr, std::bit_cast<std::uint64_t>(raw));
}

double Host::call_value_routine_bits(std::uint32_t needle_addr, std::uint64_t raw_bits) {
  const std::uint32_t source = needle_addr + layout::needle::source;
  // The raw value is written into the needle's source record in module memory, and the write is
  // refused unless those bytes are on the module's writable pages.
  write_for_module(needle_addr + layout::needle::source_value, &raw_bits, sizeof raw_bits,
                   "the source value of the needle at " + hex(needle_addr));
  // The routine gets the source record's address as its only argument and must leave exactly one
  // value on the x87 stack.
  engine_->call({"value routine", read32(needle_addr + layout::needle::value_routine)},
                std::span<const std::uint32_t>(&source, 1), 1);
  // Read from ST(0) once call has verified the stack.
  return engine_->st0();
}

// Takes effect from the next call, which must also hand these values back.
void Host::set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr) {
  engine_->fpcw = x87_control_word;
  engine_->mxcsr = mxcsr;
}

// Register values as the most recent run left them.
std::uint16_t Host::x87_control_word_after() const { return engine_->reg<std::uint16_t>(UC_X86_REG_FPCW); }
std::uint32_t Host::mxcsr_after() const { return engine_->reg<std::uint32_t>(UC_X86_REG_MXCSR); }

std::uint64_t Host::last_instruction_count() const { return engine_->count; }
std::uint64_t Host::total_instruction_count() const { return engine_->total; }
std::uint64_t Host::image_bytes_written() const { return engine_->bytes_written; }
const std::vector<ServiceCall>& Host::calls() const { return engine_->calls; }
// The max_recorded_calls cap counts only the calls kept, so clearing lets more service calls
// through.
void Host::clear_calls() { engine_->calls.clear(); }
void Host::on_service(std::function<void(Host&, const ServiceCall&)> hook) { engine_->service_hook = std::move(hook); }

}  // namespace emu
