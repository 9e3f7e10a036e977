// Runs modules through the host's order of calls, as gaugehost's sessions
// do: process attach (the real loader), ModuleInit, each gauge's query,
// install and initialize; a frame per raw value (update, generate, every
// needle's value routine, draw); kill, ModuleDeinit, process detach. Prints
// a line per step, the services it called (the service table prints them)
// and each reading's bits; whatever the module writes to its standard
// output lands between them, as it happens.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "abi/layout.h"
#include "checked_call.h"
#include "needle_call.h"
#include "panel_host.h"
#include "service_table.h"

namespace L = layout;

namespace {

constexpr std::uint64_t raw_values[] = {0x0000000000000000, 0x4056800000000000, 0x4062C00000000000};  // 0, 90, 150

void step(const char* name) {
  std::printf("step %s\n", name);
  std::fflush(stdout);
}

void call(const LoadedModule& m, const char* name, std::uint32_t routine, std::uint32_t arg, bool with_arg) {
  step(name);
  if (m.section_kind(routine) != "code") return;
  call_routine(reinterpret_cast<const void*>(routine), &arg, with_arg ? 1 : 0);
  std::fflush(stdout);
}

// Needles in element-tree order, as the host walks the tree.
void needles_of(const LoadedModule& m, std::uint32_t list, std::vector<std::uint32_t>& out, int depth = 0) {
  for (std::uint32_t at = list; depth < 8 && m.contains(at, 4) && m.word(at) != 0; at += 4) {
    const std::uint32_t e = m.word(at);
    if (!m.contains(e, L::element::header_size)) return;
    if (m.word(e + L::element::kind) == L::element::kind_needle) out.push_back(e);
    needles_of(m, m.word(e + L::element::children), out, depth + 1);
  }
}

int run_session(const char* path) {
  std::printf("module %s\n", path);
  step("DLL entry (process attach)");
  HMODULE handle = LoadLibraryA(path);
  if (!handle) {
    std::printf("load failed: error %lu\n", GetLastError());
    return 1;
  }
  LoadedModule m(handle);
  const auto linkage = reinterpret_cast<std::uintptr_t>(GetProcAddress(handle, "Linkage"));
  const auto import_table = reinterpret_cast<std::uintptr_t>(GetProcAddress(handle, "ImportTable"));
  if (!m.contains(linkage, L::linkage::size) || !m.contains(import_table, L::import_table::size)) return 1;
  const std::uint32_t header = m.word(linkage + L::linkage::gauge_list);
  const std::uint32_t elements =
      m.contains(header, L::gauge_header::size) ? m.word(header + L::gauge_header::elements) : 0;
  const std::uint32_t background = m.contains(elements, 4) ? m.word(elements) : 0;
  *reinterpret_cast<void* const**>(import_table + L::import_table::services) = service_table(m, background);

  namespace H = L::gauge_header;
  call(m, "ModuleInit", m.word(linkage + L::linkage::init), 0, false);
  std::vector<std::uint32_t> needles;
  if (header) {
    call(m, "query", m.word(header + H::query), 0, false);
    call(m, "install", m.word(header + H::install), 0, true);
    call(m, "initialize", m.word(header + H::initialize), 0, false);
    needles_of(m, elements, needles);
  }
  for (std::uint64_t raw : raw_values) {
    if (!header) break;
    call(m, "update", m.word(header + H::update), 0, false);
    call(m, "generate", m.word(header + H::generate), 0, true);
    for (std::uint32_t n : needles) {
      step("value routine");
      const NeedleCall c = call_needle(m, n, raw);
      std::printf("reading 0x%016llx 0x%016llx%s\n", static_cast<unsigned long long>(raw),
                  static_cast<unsigned long long>(c.reading_bits), c.problems.c_str());
    }
    call(m, "draw", m.word(header + H::draw), 0, false);
  }
  if (header) call(m, "kill", m.word(header + H::kill), 0, false);
  call(m, "ModuleDeinit", m.word(linkage + L::linkage::deinit), 0, false);
  step("DLL entry (process detach)");
  std::printf("unload: %s\n", FreeLibrary(handle) ? "ok" : "failed");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int run_sessions(int count, char** paths) {
  int status = 0;
  for (int i = 0; i < count; ++i) status |= run_session(paths[i]);
  return status;
}
