// A panel host for Windows: loads the gauge module with the real loader,
// finds its exports, hands it a service table, drives every routine, and
// reads its bitmaps and version block. Prints a stable report for comparison
// with the expected one.
//
// Usage: panel_host.exe [--relocate] MODULE.gau
//        panel_host.exe --sessions MODULE.gau...
//   --relocate  reserve the module's preferred base first, so the loader must
//               place it elsewhere and apply its relocations.
//   --sessions  run each module through the host's order of calls instead.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "loaded_module.h"
#include "panel_host.h"

namespace {

struct PreferredPlace {
  std::uint32_t base = 0, size = 0;
};

// ImageBase and SizeOfImage from the file's own headers.
PreferredPlace preferred_place(const char* path) {
  std::ifstream file(path, std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS32 nt{};
  file.read(reinterpret_cast<char*>(&dos), sizeof dos);
  file.seekg(dos.e_lfanew);
  file.read(reinterpret_cast<char*>(&nt), sizeof nt);
  if (!file || nt.Signature != IMAGE_NT_SIGNATURE) return {};
  return {nt.OptionalHeader.ImageBase, nt.OptionalHeader.SizeOfImage};
}

void report_exports(LoadedModule& module, HMODULE handle, std::uint32_t& linkage, std::uint32_t& import_table) {
  struct Export {
    const char* name;
    WORD ordinal;
    std::uint32_t* address;
  };
  for (Export e : {Export{"ImportTable", 1, &import_table}, Export{"Linkage", 2, &linkage}}) {
    auto by_name = reinterpret_cast<std::uintptr_t>(GetProcAddress(handle, e.name));
    auto by_ordinal = reinterpret_cast<std::uintptr_t>(GetProcAddress(handle, MAKEINTRESOURCEA(e.ordinal)));
    *e.address = static_cast<std::uint32_t>(by_name);
    module.name(*e.address, e.name);
    std::printf("export %s: %s ordinal %u, in %s\n", e.name,
                by_name == by_ordinal ? "same address as" : "NOT the address of", e.ordinal,
                module.section_kind(*e.address).c_str());
  }
  for (const char* name : {"linkage", "GasProducerGauge", "GaugeInstall", "DllEntry"})
    std::printf("export %s: %s\n", name, GetProcAddress(handle, name) ? "found" : "none");
  std::printf("export ordinal 3: %s\n", GetProcAddress(handle, MAKEINTRESOURCEA(3)) ? "found" : "none");
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: panel_host.exe [--relocate] MODULE.gau | --sessions MODULE.gau...\n";
  if (argc >= 3 && std::strcmp(argv[1], "--sessions") == 0) return run_sessions(argc - 2, argv + 2);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s", usage);
    return 0;
  }
  bool relocate = argc == 3 && std::strcmp(argv[1], "--relocate") == 0;
  if (argc != 2 && !relocate) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const char* path = argv[argc - 1];
  PreferredPlace preferred = preferred_place(path);
  if (preferred.base == 0) {
    std::fprintf(stderr, "panel_host: %s is not a readable PE file\n", path);
    return 2;
  }
  if (relocate && !VirtualAlloc(reinterpret_cast<void*>(preferred.base), preferred.size, MEM_RESERVE, PAGE_NOACCESS)) {
    std::fprintf(stderr, "panel_host: cannot reserve the preferred base 0x%x\n", preferred.base);
    return 2;
  }
  HMODULE handle = LoadLibraryA(path);
  if (!handle) {
    std::fprintf(stderr, "panel_host: LoadLibrary failed with error %lu\n", GetLastError());
    return 2;
  }
  LoadedModule module(handle);
  std::printf("base: %s\n", module.base() == preferred.base ? "preferred" : "relocated");

  std::uint32_t linkage = 0, import_table = 0;
  report_exports(module, handle, linkage, import_table);
  if (!module.contains(linkage) || !module.contains(import_table)) return 1;
  GaugeRecords records = report_records(module, linkage, import_table);
  report_lifecycle(module, records);
  report_readings(module, records);
  report_readings_under_host_mxcsr(module, records);
  report_fp_traps(module, records);
  report_bitmaps(handle);
  report_version(path, handle);
  std::printf("unload: %s\n", FreeLibrary(handle) ? "ok" : "failed");
  return 0;
}
