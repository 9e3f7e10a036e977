// One model of a loaded gauge module: everything the host can learn from it,
// read once and then shown as text (inspect), as JSON, or judged (check).
// Reading the records runs no module code; only the mouse regions, which
// reach the host through the install routine, need a call.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/emu/gauge_view.h"
#include "host/emu/host.h"
#include "host/model/finding.h"
#include "host/pe/pe_image.h"

namespace model {

struct Word {
  std::uint32_t address = 0, value = 0;
};

struct Element {
  std::uint32_t address = 0, kind = 0, resource = 0, flags = 0, owner = 0;
  std::uint32_t children_address = 0, failures_address = 0;
  std::string place;  // position in the tree: "0", "0.0", "0.0.1", ...
  int depth = 0;
  emu::Point position, zero_point, pivot;
  std::uint32_t word36 = 0, word52 = 0, word56 = 0;
  std::vector<emu::Failure> failures;
  std::uint32_t host_image = 0;  // static images: the word at 60
  // Needles only:
  std::uint32_t source_id = 0, value_routine = 0, scale_address = 0, scale_entries = 0;
  emu::Point second_point;
  std::vector<emu::ScaleEntry> scale;
  bool is_needle() const;
};

struct MouseRegions {
  std::uint32_t address = 0;
  std::vector<emu::MouseRegionView> regions;  // ending entry included
};

struct Gauge {
  std::uint32_t header = 0, name_address = 0, version = 0, pixel_size = 0, elements_address = 0;
  std::string name;  // raw bytes, as in the module
  std::uint32_t routines[7] = {};
  std::uint32_t word40 = 0;
  std::vector<Element> elements;              // tree order
  std::optional<MouseRegions> mouse_regions;  // when install was run
};

struct Bitmap {
  std::uint32_t id = 0;
  std::int32_t width = 0, height = 0;
  std::uint16_t planes = 0, bits = 0;
  std::uint32_t compression = 0, colours_used = 0, header_size = 0, size = 0;
};

struct Module {
  std::string file;
  std::uint32_t base = 0, preferred_base = 0, image_size = 0, entry = 0;
  std::uint16_t characteristics = 0, dll_characteristics = 0;
  std::vector<pe::Section> sections;
  std::vector<pe::Export> exports;
  std::string export_dll_name;
  std::vector<std::string> imported_dlls;
  std::size_t relocation_count = 0;
  std::vector<std::uint32_t> tls_callbacks;  // addresses at the load base
  std::uint32_t linkage = 0, import_table = 0;
  std::vector<Word> linkage_words;       // the eight words of Linkage
  std::vector<Word> import_table_words;  // the four words as the file has them
  std::vector<Gauge> gauges;
  std::vector<pe::ResourceKey> resources;
  std::vector<std::uint32_t> resource_sizes;  // parallel to resources
  std::vector<Bitmap> bitmaps;
  std::optional<pe::VersionInfo> version;
  std::vector<Finding> problems;                     // malformed records met while reading
  std::optional<std::string> entry_failure;          // the DLL entry's failure, when attach failed
  std::optional<std::uint64_t> image_bytes_written;  // after the code it ran (none when it ran none)

  const pe::Section* section_of(std::uint32_t address) const;
  const Bitmap* bitmap(std::uint32_t id) const;
};

// Everything readable without running module code. Record problems become
// `problems`; the walk never follows an element twice and never leaves the image.
Module read_module(const emu::Host& host, const std::string& file);
// Runs each gauge's install and kill to learn its mouse regions (the host
// must be attached); failures become problems.
void read_mouse_regions(Module& module, emu::Host& host);

// Resource type names: "bitmap", "version", ... or the number.
std::string resource_type_name(std::uint32_t type);
std::string element_kind_name(std::uint32_t kind);
// Names of the set bits of the DLL characteristics and of section flags.
std::string dll_characteristics_names(std::uint16_t flags);
std::string section_flag_names(std::uint32_t characteristics);
// "bit 0 | bit 1 | bit 14": flags whose meaning is the host's.
std::string bit_names(std::uint32_t flags);

}  // namespace model
