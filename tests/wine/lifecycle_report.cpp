// Hands the module the service table and runs the module and gauge routines
// once each, in the host's usual order; the services print what they get.
#include <cstdio>
#include <string>

#include "abi/layout.h"
#include "checked_call.h"
#include "panel_host.h"
#include "service_table.h"

namespace L = layout;

namespace {

// These are the single arguments to GaugeInstall and GaugeGenerate. They are chosen to be easy to
// recognise if a routine passes them on to a service.
constexpr std::uint32_t install_value = 0x12345678;
constexpr std::uint32_t generate_value = 0xFFFFFFFF;

// Each call is announced before it is made. Any address outside an executable section, zero and
// addresses outside the module among them, is reported and skipped.
void call(const LoadedModule& m, const char* name, std::uint32_t routine, const std::uint32_t* arg = nullptr) {
  if (arg)
    std::printf("call %s(0x%08x)\n", name, *arg);
  else
    std::printf("call %s\n", name);
  if (m.section_kind(routine) != "code") {
    std::printf("  not called: %s is not code\n", m.describe(routine).c_str());
    return;
  }
  CallResult result = call_routine(reinterpret_cast<const void*>(routine), arg, arg ? 1 : 0);
  // A stdcall routine pops exactly its own arguments. A routine given one argument that pops none
  // leaves -4 here.
  if (result.stack_delta != 0) std::printf("  stack off by %d bytes\n", int(result.stack_delta));
}

// Prints at most eight mouse-region records, stopping after a record of kind 0 or when the next
// record would run past the module. Each record shows its kind, signed cursor and help word, and
// is flagged when any of its other words is non-zero.
void report_regions(const LoadedModule& m, std::uint32_t list) {
  std::string text;
  for (std::uint32_t at = list, n = 0; n < 8 && m.contains(at, L::mouse_region::size);
       at += L::mouse_region::size, ++n) {
    std::uint32_t kind = m.word(at + L::mouse_region::kind);
    bool rest_zero =
        m.zero_words(at, 4, L::mouse_region::cursor) == "zero" && m.zero_words(at, 28, L::mouse_region::size) == "zero";
    text += (n ? " (" : "(") + std::to_string(kind) + "," +
            std::to_string(m.signed_word(at + L::mouse_region::cursor)) + "," +
            hex(m.word(at + L::mouse_region::help)) + (rest_zero ? ")" : ",non-zero words)");
    if (kind == 0) break;
  }
  std::printf("regions: %s\n", text.c_str());
}

}  // namespace

void report_lifecycle(LoadedModule& m, const GaugeRecords& r) {
  // The old value is printed first. The pointer is then overwritten in place through const_cast,
  // so every routine below sees the host's table.
  auto* services = reinterpret_cast<void* const**>(r.import_table + L::import_table::services);
  std::printf("ImportTable services before the host writes: %s\n",
              m.describe(reinterpret_cast<std::uintptr_t>(*services)).c_str());
  *const_cast<void* const**>(services) = service_table(m, r.background);

  // ModuleInit runs before the gauge routines and ModuleDeinit after GaugeKill. The gauge routines
  // are skipped when there is no gauge header.
  call(m, "ModuleInit", m.word(r.linkage + L::linkage::init));
  if (r.header != 0) {
    namespace H = L::gauge_header;
    call(m, "GaugeQuery", m.word(r.header + H::query));
    call(m, "GaugeInstall", m.word(r.header + H::install), &install_value);
    call(m, "GaugeInitialize", m.word(r.header + H::initialize));
    call(m, "GaugeUpdate", m.word(r.header + H::update));
    call(m, "GaugeGenerate", m.word(r.header + H::generate), &generate_value);
    call(m, "GaugeDraw", m.word(r.header + H::draw));
    call(m, "GaugeKill", m.word(r.header + H::kill));
  }
  call(m, "ModuleDeinit", m.word(r.linkage + L::linkage::deinit));
  // Regions are read after every routine has run. Zero means there is no list to print.
  if (mouse_region_list() != 0) report_regions(m, mouse_region_list());
}
