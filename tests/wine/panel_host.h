// The panel host's reports, one per area of the module. Each prints stable
// lines: addresses appear as names or offsets from the module's base.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "loaded_module.h"

// Records found by following Linkage; 0 where the walk found none.
struct GaugeRecords {
  std::uint32_t linkage = 0, import_table = 0, header = 0, background = 0, subdial = 0, main = 0;
};

// A double given as its bit pattern: "0x... (decimal)".
std::string double_text(std::uint64_t bits);

GaugeRecords report_records(LoadedModule& module, std::uint32_t linkage, std::uint32_t import_table);
void report_lifecycle(LoadedModule& module, const GaugeRecords& records);
void report_readings(LoadedModule& module, const GaugeRecords& records);
void report_readings_under_host_mxcsr(LoadedModule& module, const GaugeRecords& records);
void report_fp_traps(LoadedModule& module, const GaugeRecords& records);
void report_bitmaps(HMODULE handle);
void report_version(const char* path, HMODULE handle);
// Each module through the host's order of calls (session_report.cpp).
int run_sessions(int count, char** paths);
