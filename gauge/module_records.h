// The module's own records: how the host finds the gauge (Linkage) and how
// it hands the module its service table (ImportTable). Every size and offset
// is checked against layout.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/layout.h"

struct GaugeHeader;

// The host lays records out on 4-byte boundaries, doubles included.
#pragma pack(push, 4)

// A point on the dial face, in pixels from its top-left corner, y downwards.
struct PixelPoint {
  std::int32_t x, y;
};

// A host variable: the module sets the identifier, the host the rest.
struct HostVariable {
  std::uint32_t id;
  std::uint32_t host_words[2];
  double value;  // written by the host, read by the value routines
  std::uint32_t host_tail[2];
};

// The host's service table: an array of 32-bit routine addresses.
using HostServices = void* const[];

using ModuleRoutine = void(__stdcall*)();

struct ModuleLinkage {
  std::uint32_t module_id;
  ModuleRoutine init;
  ModuleRoutine deinit;
  std::uint32_t zero[3];
  GaugeHeader* gauges[2];  // ends with a null entry
};

struct ImportTableRecord {
  std::uint32_t service_id;
  HostServices* services;  // written by the host after loading
  std::uint32_t end_id;
  void* end_address;
};

#pragma pack(pop)

static_assert(sizeof(PixelPoint) == layout::pixel_point::size);
static_assert(offsetof(PixelPoint, y) == layout::pixel_point::y);
static_assert(alignof(HostVariable) <= 4, "the host variable packs its double on a 4-byte boundary");
static_assert(sizeof(HostVariable) == layout::host_variable::size);
static_assert(offsetof(HostVariable, value) == layout::host_variable::value);
static_assert(sizeof(ModuleLinkage) == layout::linkage::size);
static_assert(offsetof(ModuleLinkage, init) == layout::linkage::init);
static_assert(offsetof(ModuleLinkage, deinit) == layout::linkage::deinit);
static_assert(offsetof(ModuleLinkage, gauges) == layout::linkage::gauge_list);
static_assert(sizeof(ImportTableRecord) == layout::import_table::size);
static_assert(offsetof(ImportTableRecord, services) == layout::import_table::services);

extern "C" ModuleLinkage Linkage;
extern "C" ImportTableRecord ImportTable;
