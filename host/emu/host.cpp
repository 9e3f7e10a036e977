#include "host/emu/host.h"

#include <unicorn/unicorn.h>

#include <array>
#include <bit>
#include <cstring>
#include <span>

#include "host/emu/format.h"
#include "host/emu/services.h"
#include "host/emu/x87.h"
#include "module/layout.h"

namespace emu {
namespace {

constexpr std::uint32_t page = 0x1000;

// The host region: two service tables, then one page of traps.
constexpr std::uint32_t table_address[2] = {region::host_begin, region::host_begin + page};
constexpr std::uint32_t traps_begin = region::host_begin + 2 * page;
constexpr std::uint32_t trap_size = 4;  // `ret imm16` plus padding
constexpr std::uint32_t traps_end = traps_begin + 2 * service_table_entries * trap_size;
// Where routines called by the host return to: its own hook stops the
// emulator there (cheaper than uc_emu_start's `until`, which costs a fresh
// translation on every call).
constexpr std::uint32_t return_trap = traps_end;
static_assert(return_trap < region::host_end);

// The stack pointer at the call, once the arguments are pushed: 4 mod 16, so
// code that assumes a 16-byte aligned stack is not silently accommodated.
constexpr std::uint32_t call_esp = region::stack_top - 0x100 + 4;
static_assert(call_esp % 16 == 4);

// Values the callee-saved registers hold when the host calls; each must come back.
struct Saved {
  uc_x86_reg reg;
  const char* name;
  std::uint32_t value;
};
constexpr Saved callee_saved[] = {{UC_X86_REG_EBX, "EBX", 0xB0B1B2B3},
                                  {UC_X86_REG_ESI, "ESI", 0x51515151},
                                  {UC_X86_REG_EDI, "EDI", 0xD1D1D1D1},
                                  {UC_X86_REG_EBP, "EBP", 0x7FEFFFF0}};

constexpr std::uint32_t eflags_df = 1u << 10;

std::uint32_t round_up(std::uint64_t v) {
  return static_cast<std::uint32_t>((v + page - 1) / page * page);
}

// What is being called, for messages: formatted only when something fails.
struct Routine {
  const char* role;
  std::uint32_t address;
  std::string describe() const { return std::string(role) + " at " + hex(address); }
};

}  // namespace

struct Host::Engine {
  Host& host;
  pe::Image image;
  Options options;
  uc_engine* uc = nullptr;
  std::uint32_t base = 0, image_size = 0;
  std::uint32_t import_table = 0, linkage = 0;
  std::vector<ServiceCall> calls;
  struct alignas(4096) Page {
    std::uint8_t bytes[4096];
  };
  std::vector<Page> memory;  // the module image, mapped into the emulator in place
  std::function<void(Host&, const ServiceCall&)> service_hook;
  std::uint16_t fpcw = 0x037F;
  std::uint32_t mxcsr = 0x1F80;
  std::uint64_t count = 0;
  std::string violation;  // set by a hook, which then stops the emulator
  bool unloaded = false;
  bool attached = false;

  Engine(Host& h, pe::Image img, Options opt) : host(h), image(std::move(img)), options(opt) {}
  ~Engine() {
    if (uc) uc_close(uc);
  }

  void check(uc_err err, std::string_view what) const {
    if (err != UC_ERR_OK) throw Error("load: " + std::string(what) + ": " + uc_strerror(err));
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

  void read(std::uint32_t addr, void* out, std::size_t n) const {
    if (uc_mem_read(uc, addr, out, n) != UC_ERR_OK)
      throw Error("host read of " + std::to_string(n) + " bytes at unmapped address " + hex(addr));
  }
  void write(std::uint32_t addr, const void* in, std::size_t n) {
    if (addr >= base && std::uint64_t{addr} - base + n <= image_size) {
      std::memcpy(reinterpret_cast<std::uint8_t*>(memory.data()) + (addr - base), in, n);
      return;
    }
    if (uc_mem_write(uc, addr, in, n) != UC_ERR_OK)
      throw Error("host write of " + std::to_string(n) + " bytes at unmapped address " + hex(addr));
  }

  void map_memory() {
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "emulator");
    // The image lives in the host's own buffer: the module gets no write
    // permission anywhere in it (it writes nothing of its own), while the
    // host writes its words straight into the buffer. (Writing through the
    // emulator would toggle page protection, which costs a fresh memory map
    // on every write.)
    memory.assign(image_size / page, {});
    const std::vector<std::uint8_t> bytes = image.map(base);
    std::memcpy(memory.data(), bytes.data(), std::min<std::size_t>(bytes.size(), image_size));
    std::vector<std::uint32_t> perms(image_size / page, UC_PROT_READ);  // headers and gaps
    for (const pe::Section& s : image.sections()) {
      const std::uint32_t end = std::min(round_up(std::uint64_t{s.rva} + s.virtual_size), image_size);
      for (std::uint32_t p = s.rva / page; p < end / page; ++p)
        perms[p] = (s.readable() ? UC_PROT_READ : 0) | (s.executable() ? UC_PROT_EXEC : 0);
    }
    for (std::uint32_t first = 0, last; first < perms.size(); first = last) {
      for (last = first + 1; last < perms.size() && perms[last] == perms[first]; ++last) {}
      check(uc_mem_map_ptr(uc, base + first * page, (last - first) * page, perms[first], &memory[first]),
            "mapping the module image");
    }
    check(uc_mem_map(uc, region::stack_bottom, region::stack_top - region::stack_bottom,
                     UC_PROT_READ | UC_PROT_WRITE),
          "mapping the stack");
    check(uc_mem_map(uc, region::host_begin, 2 * page, UC_PROT_READ), "mapping the service tables");
    check(uc_mem_map(uc, traps_begin, region::host_end - traps_begin, UC_PROT_READ | UC_PROT_EXEC),
          "mapping the service traps");

    // Every entry of both tables leads to its own trap: `ret 4*n` for a
    // known service, `int3` for an entry the host does not offer (the hook
    // reports it before it runs).
    std::vector<std::uint8_t> traps(traps_end - traps_begin + 1, 0xCC);
    for (int t = 0; t < 2; ++t) {
      std::array<std::uint32_t, service_table_entries> entries{};
      for (std::uint32_t i = 0; i < service_table_entries; ++i) {
        const std::uint32_t at = (t * service_table_entries + i) * trap_size;
        entries[i] = traps_begin + at;
        if (const ServiceSpec* s = find_service(i * layout::word)) {
          const std::uint16_t pop = static_cast<std::uint16_t>(s->arg_count * layout::word);
          traps[at] = 0xC2;
          traps[at + 1] = pop & 0xFF;
          traps[at + 2] = pop >> 8;
        }
      }
      write(table_address[t], entries.data(), sizeof entries);
    }
    traps.back() = 0xF4;  // return trap: emulation stops before it runs
    write(traps_begin, traps.data(), traps.size());
  }

  void add_hooks() {
    uc_hook h;
    // Every instruction but the return trap counts against the budget.
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, 0,
                      return_trap - 1),
          "hooking instructions");
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this,
                      return_trap + 1, 0xFFFF'FFFF),
          "hooking instructions");
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_trap), this, traps_begin,
                      traps_end - 1),
          "hooking service traps");
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_return), this, return_trap,
                      return_trap),
          "hooking the return trap");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_bad_access), this, 1,
                      0),
          "hooking memory faults");
  }

  static void on_instruction(uc_engine* uc, std::uint64_t, std::uint32_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    if (++e->count > e->options.instruction_budget) {
      e->stop("ran past its budget of " + std::to_string(e->options.instruction_budget) +
              " instructions");
      uc_emu_stop(uc);
    }
  }

  static void on_return(uc_engine* uc, std::uint64_t, std::uint32_t, void*) { uc_emu_stop(uc); }

  void stop(std::string why) {
    if (violation.empty()) violation = std::move(why);
    uc_emu_stop(uc);
  }

  static void on_trap(uc_engine*, std::uint64_t address, std::uint32_t, void* data) {
    static_cast<Engine*>(data)->service(static_cast<std::uint32_t>(address));
  }

  void service(std::uint32_t address) {
    const std::uint32_t slot = (address - traps_begin) / trap_size;
    const int table = slot / service_table_entries;
    const std::uint32_t entry = slot % service_table_entries * layout::word;
    const ServiceSpec* spec = find_service(entry);
    if (!spec) {
      stop("call to unknown host entry " + std::to_string(entry / layout::word) + " (table offset " +
           std::to_string(entry) + ")");
      return;
    }
    try {
      ServiceCall call{entry, spec->name, std::vector<std::uint32_t>(spec->arg_count),
                       table_address[table]};
      const std::uint32_t esp = reg<std::uint32_t>(UC_X86_REG_ESP);
      if (spec->arg_count) read(esp + 4, call.args.data(), spec->arg_count * layout::word);
      calls.push_back(std::move(call));
      if (spec->handle) spec->handle(host, calls.back());
      if (service_hook) service_hook(host, calls.back());
    } catch (const std::exception& ex) {
      stop(std::string(spec->name) + " failed: " + ex.what());
    }
  }

  static bool on_bad_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t, void* data) {
    auto* e = static_cast<Engine*>(data);
    const std::string where = hex(address);
    const bool in_image = address >= e->base && address - e->base < e->image_size;
    switch (type) {
      case UC_MEM_WRITE_PROT:
        e->stop(in_image ? "wrote " + std::to_string(size) + " bytes into the module's own image at " + where
                         : "wrote to read-only host memory at " + where);
        break;
      case UC_MEM_FETCH_PROT:
        e->stop("executed outside the module's code at " + where);
        break;
      case UC_MEM_FETCH_UNMAPPED:
        e->stop("jumped to unmapped address " + where);
        break;
      case UC_MEM_READ_UNMAPPED:
      case UC_MEM_READ_PROT:
        e->stop("read unmapped or unreadable address " + where);
        break;
      default:
        e->stop("wrote to unmapped address " + where);
        break;
    }
    return false;
  }

  // Calls a stdcall routine with the guards armed; returns EAX. `x87_results`
  // is the number of values the routine must leave on the x87 stack.
  std::uint32_t call(const Routine& routine, std::span<const std::uint32_t> args, int x87_results) {
    const std::uint32_t esp = call_esp - 4;
    write(call_esp, args.data(), args.size_bytes());
    write(esp, &return_trap, 4);
    set_reg<std::uint32_t>(UC_X86_REG_ESP, esp);
    for (const Saved& s : callee_saved) set_reg(s.reg, s.value);
    set_reg<std::uint32_t>(UC_X86_REG_EAX, 0xEAEAEAEA);
    set_reg<std::uint32_t>(UC_X86_REG_EFLAGS, 0x202);
    set_reg<std::uint16_t>(UC_X86_REG_FPCW, fpcw);
    set_reg<std::uint16_t>(UC_X86_REG_FPSW, 0);        // TOP = 0
    set_reg<std::uint16_t>(UC_X86_REG_FPTAG, 0xFFFF);  // all empty
    set_reg<std::uint32_t>(UC_X86_REG_MXCSR, mxcsr);
    count = 0;
    violation.clear();

    const uc_err err = uc_emu_start(uc, routine.address, 0, 0, 0);
    auto fail = [&](const std::string& what) { throw Error(routine.describe() + ": " + what); };
    if (!violation.empty()) fail(violation);
    const std::uint32_t eip = reg<std::uint32_t>(UC_X86_REG_EIP);
    if (err != UC_ERR_OK) fail(std::string(uc_strerror(err)) + " at " + hex(eip));
    if (eip != return_trap) fail("stopped at " + hex(eip) + " without returning");

    const std::uint32_t expected_esp = call_esp + static_cast<std::uint32_t>(args.size_bytes());
    const std::uint32_t got_esp = reg<std::uint32_t>(UC_X86_REG_ESP);
    if (got_esp != expected_esp)
      fail("returned with the stack pointer off by " +
           std::to_string(static_cast<std::int32_t>(got_esp - expected_esp)) + " bytes (it must remove its " +
           std::to_string(args.size()) + " argument word(s))");
    for (const Saved& s : callee_saved) {
      const std::uint32_t v = reg<std::uint32_t>(s.reg);
      if (v != s.value) fail(std::string("did not preserve ") + s.name + " (" + hex(s.value) + " became " + hex(v) + ")");
    }
    if (reg<std::uint32_t>(UC_X86_REG_EFLAGS) & eflags_df) fail("returned with the direction flag set");
    const int depth = x87_depth();
    if (depth != x87_results)
      fail("left " + std::to_string(depth) + " value(s) on the x87 stack, expected " +
           std::to_string(x87_results));
    return reg<std::uint32_t>(UC_X86_REG_EAX);
  }

  int x87_depth() const {
    const std::uint16_t tags = reg<std::uint16_t>(UC_X86_REG_FPTAG);
    int depth = 0;
    for (int i = 0; i < 8; ++i) depth += ((tags >> (2 * i)) & 3) != 3;
    return depth;
  }

  double st0() const {
    const int top = (reg<std::uint16_t>(UC_X86_REG_FPSW) >> 11) & 7;
    // The emulator reports a slot as the 64-bit significand, then sign and exponent.
    struct {
      std::uint64_t significand;
      std::uint16_t sign_exponent;
    } value{};
    uc_reg_read(uc, static_cast<uc_x86_reg>(UC_X86_REG_FP0 + top), &value);
    return extended_to_double(value.significand, value.sign_exponent);
  }
};

Host::Host(const std::string& gau_path, Options options) {
  pe::Image image = [&] {
    try {
      return pe::Image::from_file(gau_path);
    } catch (const pe::Error& e) {
      throw Error(e.what());
    }
  }();
  engine_ = std::make_unique<Engine>(*this, std::move(image), options);
  Engine& e = *engine_;
  e.base = options.base.value_or(e.image.preferred_base());
  e.image_size = round_up(e.image.image_size());
  const std::uint64_t end = std::uint64_t{e.base} + e.image_size;
  if (e.base == 0 || e.base % 0x10000 != 0)
    throw Error("load: base " + hex(e.base) + " is not a non-zero multiple of 0x10000");
  if (end > 0x1'0000'0000ull || (e.base < region::host_end && end > region::stack_bottom))
    throw Error("load: the image at " + hex(e.base) + " (" + hex(e.image_size) +
                " bytes) overlaps the host's own memory " + hex(region::stack_bottom) + ".." +
                hex(region::host_end));
  try {
    e.import_table = e.base + e.image.export_rva("ImportTable");
    e.linkage = e.base + e.image.export_rva("Linkage");
  } catch (const pe::Error& ex) {
    throw Error(std::string("load: ") + ex.what());
  }
  e.map_memory();
  e.add_hooks();
  if (options.attach) attach();
}

void Host::attach() {
  Engine& e = *engine_;
  if (e.attached) return;
  e.attached = true;
  if (e.image.entry_rva() != 0) {
    const std::uint32_t args[] = {e.base, 1, 0};
    const std::uint32_t result = e.call({"DLL entry (process attach)", e.base + e.image.entry_rva()}, args, 0);
    if (result != 1) throw Error("load: DLL entry answered " + hex(result) + " to process attach, not 1");
  }
  write32(e.import_table + layout::import_table::services, table_address[0]);
}

bool Host::attached() const { return engine_->attached; }

Host::~Host() {
  try {
    unload();
  } catch (const std::exception&) {
    // A destructor has nowhere to report to; unload() reports for callers who ask.
  }
}

void Host::unload() {
  Engine& e = *engine_;
  if (e.unloaded || !e.attached) return;
  e.unloaded = true;
  if (e.image.entry_rva() != 0) {
    const std::uint32_t args[] = {e.base, 0, 0};
    const std::uint32_t result = e.call({"DLL entry (process detach)", e.base + e.image.entry_rva()}, args, 0);
    if (result != 1) throw Error("unload: DLL entry answered " + hex(result) + " to process detach, not 1");
  }
}

const pe::Image& Host::image() const { return engine_->image; }
const Options& Host::options() const { return engine_->options; }
std::uint32_t Host::base() const { return engine_->base; }
std::uint32_t Host::import_table() const { return engine_->import_table; }
std::uint32_t Host::linkage() const { return engine_->linkage; }
std::uint32_t Host::service_table(int which) const { return table_address[which == 0 ? 0 : 1]; }

std::uint32_t Host::export_address(std::string_view name) const {
  try {
    return engine_->base + engine_->image.export_rva(name);
  } catch (const pe::Error& e) {
    throw Error(e.what());
  }
}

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
double Host::read_f64(std::uint32_t addr) const { return std::bit_cast<double>(read64(addr)); }

std::string Host::read_cstring(std::uint32_t addr, std::size_t max_length) const {
  std::string text;
  for (char c; text.size() < max_length;) {
    engine_->read(addr + static_cast<std::uint32_t>(text.size()), &c, 1);
    if (c == '\0') return text;
    text.push_back(c);
  }
  throw Error("string at " + hex(addr) + " has no terminator within " + std::to_string(max_length) + " bytes");
}

std::vector<std::uint8_t> Host::read_bytes(std::uint32_t addr, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  engine_->read(addr, bytes.data(), size);
  return bytes;
}

void Host::write32(std::uint32_t addr, std::uint32_t value) { engine_->write(addr, &value, sizeof value); }
void Host::write64(std::uint32_t addr, std::uint64_t value) { engine_->write(addr, &value, sizeof value); }
void Host::write_f64(std::uint32_t addr, double value) { write64(addr, std::bit_cast<std::uint64_t>(value)); }

void Host::call_module_init() {
  engine_->call({"ModuleInit (Linkage +4)", read32(engine_->linkage + layout::linkage::init)}, {}, 0);
}

void Host::call_module_deinit() {
  engine_->call({"ModuleDeinit (Linkage +8)", read32(engine_->linkage + layout::linkage::deinit)}, {}, 0);
}

namespace {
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

void Host::call_lifecycle(std::uint32_t header_addr, std::uint32_t routine_offset,
                          std::optional<std::uint32_t> arg) {
  const char* role = routine_role(routine_offset);
  if (!role) throw Error("gauge header offset " + std::to_string(routine_offset) + " names no lifecycle routine");
  const bool takes_value =
      routine_offset == layout::gauge_header::install || routine_offset == layout::gauge_header::generate;
  if (arg && !takes_value) throw Error(std::string(role) + " takes no argument");
  const std::uint32_t value = arg.value_or(0);
  engine_->call({role, read32(header_addr + routine_offset)},
                std::span<const std::uint32_t>(&value, takes_value ? 1 : 0), 0);
}

double Host::call_value_routine(std::uint32_t needle_addr, double raw) {
  return call_value_routine_bits(needle_addr, std::bit_cast<std::uint64_t>(raw));
}

double Host::call_value_routine_bits(std::uint32_t needle_addr, std::uint64_t raw_bits) {
  write64(needle_addr + layout::needle::source_value, raw_bits);
  const std::uint32_t source = needle_addr + layout::needle::source;
  engine_->call({"value routine", read32(needle_addr + layout::needle::value_routine)},
                std::span<const std::uint32_t>(&source, 1), 1);
  return engine_->st0();
}

void Host::set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr) {
  engine_->fpcw = x87_control_word;
  engine_->mxcsr = mxcsr;
}

std::uint16_t Host::x87_control_word_after() const { return engine_->reg<std::uint16_t>(UC_X86_REG_FPCW); }
std::uint32_t Host::mxcsr_after() const { return engine_->reg<std::uint32_t>(UC_X86_REG_MXCSR); }

std::uint64_t Host::last_instruction_count() const { return engine_->count; }
const std::vector<ServiceCall>& Host::calls() const { return engine_->calls; }
void Host::clear_calls() { engine_->calls.clear(); }
void Host::on_service(std::function<void(Host&, const ServiceCall&)> hook) {
  engine_->service_hook = std::move(hook);
}

}  // namespace emu
