/*
 * Builds the emulated host around one gauge module. It loads the image into a sandbox, finds its
 * Linkage and ImportTable exports, and installs two service tables whose every entry is a host
 * function routed to service(). It then makes the module calls a panel host makes. attach() must
 * come before the module's other calls, because that is when the primary table's address is stored
 * into ImportTable. Each service call the module makes is recorded in calls_, handled, and passed
 * to an optional hook. Errors of any kind surface as emu::Error with the service or routine named.
 */
#include "host/panel/host.h"
#include "host/panel/raw_text.h"

#include <array>
#include <bit>

#include "host/emu/format.h"
#include "host/panel/finding_ids.h"
#include "host/panel/protocol.h"
#include "host/panel/services.h"

namespace panel {
namespace {

using emu::hex;

// Re-raises the image reader's error as an emu::Error with the same code, so callers handle a
// single error type.
pe::Image read_image(const std::string& path) {
  try {
    return pe::Image::from_file(path);
  } catch (const pe::Error& e) {
    throw emu::Error(e.code, e.what());
  }
}

// An explicit Options::base overrides the image's preferred base; the sandbox gets both per-call
// and per-command instruction budgets.
emu::Sandbox load(pe::Image image, const Options& options) {
  const std::uint32_t base = options.base.value_or(image.preferred_base());
  return emu::Sandbox(
      std::move(image), base,
      {options.instruction_budget, options.command_instruction_budget, options.heap_bytes, options.command},
      winproc::Process::thread_segment());
}

// The address of an export the host reads `size` bytes of, checked to lie in the image.
std::uint32_t record_export(const emu::Sandbox& sandbox, std::string_view name, std::uint32_t size) {
  std::uint32_t rva;
  try {
    rva = sandbox.image().export_rva(name);
  } catch (const pe::Error& ex) {
    throw emu::Error(id::exports, std::string("load: ") + ex.what());
  }
  // The sum is taken in 64 bits so that an RVA near the top of the range cannot wrap past the
  // check: in 32 bits, 0xFFFFFFF0 + 32 would come out as 16.
  if (std::uint64_t{rva} + size > sandbox.image_size())
    throw emu::Error(id::exports, "load: the " + std::to_string(size) + "-byte " + std::string(name) + " at RVA " +
                                      hex(rva) + " runs past the image end " + hex(sandbox.image_size()));
  return sandbox.base() + rva;
}

}  // namespace

Host::Host(const std::string& gau_path, Options options) : Host(read_image(gau_path), options) {}

// Members are built in declaration order, options_, then sandbox_, then process_, which matters
// because process_ is built from sandbox_. No module code runs here.
Host::Host(pe::Image image, Options options)
    : options_(options), sandbox_(load(std::move(image), options)), process_(sandbox_) {
  import_table_ = record_export(sandbox_, import_table_export, layout::import_table::size);
  linkage_ = record_export(sandbox_, linkage_export, layout::linkage::size);
  if (options.fpu) sandbox_.set_fpu(options.fpu->x87_control_word, options.fpu->mxcsr);
  // Every entry of both tables leads to a host function of its own; an
  // entry the host does not offer is refused when called.
  std::array<emu::HostFunction, service_table_entries> functions{};
  // Each slot gets the argument word count of the service at its byte offset; slots with no
  // service keep a value-initialised entry and are refused by service() when called.
  for (std::uint32_t i = 0; i < service_table_entries; ++i)
    if (const ServiceEntry* s = find_service(i * layout::word))
      functions[i].arg_words = static_cast<std::uint16_t>(s->arg_count);
  // Two separate sets of host functions are added, each lambda carrying its table number, so
  // service() can record which table a call came through.
  std::array<std::uint32_t, 2> first{};
  for (int t = 0; t < 2; ++t)
    first[t] = sandbox_.add_host_functions(functions, [this, t](std::uint32_t index) { service(t, index); });
  // Each table is an array of the host functions' guest addresses, spaced host_function_size apart
  // from that set's first one. It is copied into guest memory as host data, and tables_[t] holds
  // where it landed.
  for (int t = 0; t < 2; ++t) {
    std::array<std::uint32_t, service_table_entries> entries{};
    for (std::uint32_t i = 0; i < service_table_entries; ++i)
      entries[i] = first[t] + i * emu::Sandbox::host_function_size;
    tables_[t] = sandbox_.add_host_data({reinterpret_cast<const std::uint8_t*>(entries.data()), sizeof entries});
  }
}

// The index is the slot within a table, so its byte offset is index * word, the same key used to
// build the tables.
void Host::service(int table, std::uint32_t index) {
  const std::uint32_t entry = index * layout::word;
  const ServiceEntry* service = find_service(entry);
  if (!service)
    throw emu::Error(id::unknown_service, "call to unknown host entry " + std::to_string(index) + " (table offset " +
                                              std::to_string(entry) + ")");
  // The cap is checked before recording, so calls_ never holds more than max_recorded_calls
  // entries; a routine that loops on services fails here.
  if (calls_.size() >= max_recorded_calls)
    throw emu::Error(id::service_calls, "made more than " + std::to_string(max_recorded_calls) + " service calls");
  try {
    // The call is recorded before its handler runs, so a handler or hook that throws still leaves
    // it in calls_. Both run on calls_.back(), so they see the stack arguments as read.
    calls_.push_back({entry, service->name, sandbox_.stack_arguments(service->arg_count), tables_[table]});
    if (service->handle) service->handle(*this, calls_.back());
    if (service_hook_) service_hook_(*this, calls_.back());
  } catch (const emu::Error& ex) {
    // An emu::Error keeps its code and gains the service name; any other std::exception is
    // reported under id::other.
    throw emu::Error(ex.code, std::string(service->name) + ": " + ex.what());
  } catch (const std::exception& ex) {
    throw emu::Error(id::other, std::string(service->name) + " failed: " + ex.what());
  }
}

// attached_ is set before the DLL entry runs, so an entry that throws is not run a second time.
// The services word is written only after the entry returns, so code run during attach still sees
// the file's own value there.
void Host::attach() {
  if (attached_) return;
  attached_ = true;
  process_.run_dll_entry(1);
  write32(import_table_ + layout::import_table::services, tables_[0]);
}

bool Host::attached() const { return attached_; }

Host::~Host() {
  try {
    unload();
  } catch (const std::exception&) {
    // A destructor has nowhere to report to; unload() reports for callers who ask.
  }
}

// Detach runs only after attach, and at most once: unloaded_ is set first, so a detach that throws
// is not retried by the destructor.
void Host::unload() {
  if (unloaded_ || !attached_) return;
  unloaded_ = true;
  process_.run_dll_entry(0);
}

emu::Sandbox& Host::sandbox() { return sandbox_; }
const emu::Sandbox& Host::sandbox() const { return sandbox_; }
winproc::Process& Host::process() { return process_; }
const pe::Image& Host::image() const { return sandbox_.image(); }
const Options& Host::options() const { return options_; }
std::uint32_t Host::base() const { return sandbox_.base(); }
std::uint32_t Host::import_table() const { return import_table_; }
std::uint32_t Host::linkage() const { return linkage_; }
// Any value other than 0 selects the spare table.
std::uint32_t Host::service_table(int which) const { return tables_[which == 0 ? 0 : 1]; }

std::uint32_t Host::read32(std::uint32_t addr) const { return sandbox_.read32(addr); }
// Reads the eight bytes as they lie in guest memory and reinterprets them as a double.
double Host::read_f64(std::uint32_t addr) const {
  std::uint64_t v;
  sandbox_.read(addr, &v, sizeof v);
  return std::bit_cast<double>(v);
}
std::vector<std::uint8_t> Host::read_bytes(std::uint32_t addr, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  sandbox_.read(addr, bytes.data(), size);
  return bytes;
}
void Host::write32(std::uint32_t addr, std::uint32_t value) { sandbox_.write(addr, &value, sizeof value); }
void Host::write_for_module(std::uint32_t addr, const void* bytes, std::uint32_t size, std::string_view why) {
  sandbox_.write_for_guest(addr, bytes, size, id::bad_pointer, why);
}

// The role string is built once per process. The routine address is read from Linkage at each
// call, so the address in guest memory at the time of the call is the one called.
void Host::call_module_init() {
  static const std::string role =
      std::string(module_init) + " (Linkage +" + std::to_string(layout::linkage::init) + ")";
  sandbox_.call({role, read32(linkage_ + layout::linkage::init)}, {}, 0);
}

void Host::call_module_deinit() {
  static const std::string role =
      std::string(module_deinit) + " (Linkage +" + std::to_string(layout::linkage::deinit) + ")";
  sandbox_.call({role, read32(linkage_ + layout::linkage::deinit)}, {}, 0);
}

// routine_offset must be one of the gauge header's routine offsets; anything else is a usage
// error. Passing an argument to a routine that takes none is also refused.
void Host::call_lifecycle(std::uint32_t header_addr, std::uint32_t routine_offset, std::optional<std::uint32_t> arg) {
  const LifecycleRoutine* routine = lifecycle_routine(routine_offset);
  if (!routine)
    throw emu::Error(id::usage,
                     "gauge header offset " + std::to_string(routine_offset) + " names no lifecycle routine");
  const std::string role = std::string(routine->name) + " routine";
  if (arg && !routine->takes_argument) throw emu::Error(id::usage, role + " takes no argument");
  // A routine that takes an argument receives one word, 0 when none was given; every other routine
  // receives an empty span.
  const std::uint32_t value = arg.value_or(0);
  sandbox_.call({role, read32(header_addr + routine_offset)},
                std::span<const std::uint32_t>(&value, routine->takes_argument ? 1 : 0), 0);
}

double Host::call_value_routine(std::uint32_t needle_addr, double raw) {
  return call_value_routine_bits(needle_addr, std::bit_cast<std::uint64_t>(raw));
}

namespace {

std::string raw_context(std::uint64_t raw_bits) { return "raw " + raw_text(raw_bits); }

}  // namespace

// The raw bits go into the needle's source_value through the module-write guard, so a needle whose
// variable is not writable ends in service.bad-pointer. The routine is passed the address of the
// source variable, not of the value.
double Host::call_value_routine_bits(std::uint32_t needle_addr, std::uint64_t raw_bits) {
  const std::uint32_t source = needle_addr + layout::needle::source;
  write_for_module(needle_addr + layout::needle::source_value, &raw_bits, sizeof raw_bits,
                   "the source value of the needle at " + hex(needle_addr));
  // A fault names the needle and the raw value that led there.
  const std::string role = value_routine_of(read32(needle_addr + layout::element::resource));
  // Errors name the needle by its bitmap resource and carry the raw value, as a number or as NaN
  // bits.
  const std::string context = raw_context(raw_bits);
  sandbox_.call({role, read32(needle_addr + layout::needle::value_routine), context},
                std::span<const std::uint32_t>(&source, 1), 1);
  return sandbox_.st0();
}

// An empty run makes no call and returns 0, and nothing is written.
std::size_t Host::call_value_routine_run(std::uint32_t needle_addr, std::span<const std::uint64_t> raws,
                                         std::vector<emu::X87Value>& readings, std::uint64_t instruction_limit) {
  if (raws.empty()) return 0;
  const std::uint32_t source = needle_addr + layout::needle::source;
  const std::uint32_t value_at = needle_addr + layout::needle::source_value;
  const std::string why = "the source value of the needle at " + hex(needle_addr);
  // Checked once: every call writes the same 8 bytes.
  write_for_module(value_at, &raws.front(), sizeof raws.front(), why);
  const std::string role = value_routine_of(read32(needle_addr + layout::element::resource));
  emu::CallRun run;
  run.role = role;
  run.address = read32(needle_addr + layout::needle::value_routine);
  run.args = std::span<const std::uint32_t>(&source, 1);
  run.count = raws.size();
  run.instruction_limit = instruction_limit;
  // The before and context lambdas capture this function's locals (raws, value_at) by reference.
  // Clearing calls_ and the process output before each call leaves only that call's services and
  // output for the caller to inspect.
  run.before = [&](std::size_t i) {
    // Each call is a step of its own: the services and output of one call.
    calls_.clear();
    process_.take_output();
    sandbox_.write(value_at, &raws[i], sizeof raws[i]);
  };
  run.context = [&](std::size_t i) { return raw_context(raws[i]); };
  return sandbox_.call_run(run, readings);
}

// These accessors pass straight through to the sandbox, so they report the sandbox's state after
// the most recent call into the module.
void Host::set_fpu(std::uint16_t x87_control_word, std::uint32_t mxcsr) { sandbox_.set_fpu(x87_control_word, mxcsr); }
std::uint16_t Host::x87_control_word_after() const { return sandbox_.x87_control_word_after(); }
std::uint32_t Host::mxcsr_after() const { return sandbox_.mxcsr_after(); }
std::uint64_t Host::last_instruction_count() const { return sandbox_.last_instruction_count(); }
std::uint64_t Host::image_bytes_written() const { return sandbox_.image_bytes_written(); }
const std::vector<ServiceCall>& Host::calls() const { return calls_; }
void Host::clear_calls() { calls_.clear(); }
void Host::on_service(std::function<void(Host&, const ServiceCall&)> hook) { service_hook_ = std::move(hook); }

}  // namespace panel
