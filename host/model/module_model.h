// One model of a loaded gauge module: everything the host can learn from it,
// read once and then shown as text (inspect), as JSON, or judged (check).
// Reading the records runs no module code; only the mouse regions, which
// reach the host through the install routine, need a session.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/dib/dib.h"
#include "host/panel/host.h"
#include "host/panel/records.h"
#include "host/panel/session.h"
#include "host/pe/pe_image.h"

namespace model {

// The records are the panel walker's; the model adds what the file says.
using panel::Element;
using panel::Failure;
using panel::Finding;
using panel::Gauge;
using panel::MouseRegion;
using panel::MouseRegions;
using panel::Place;
using panel::Point;
using panel::ScaleEntry;
using panel::Severity;
using panel::Word;

// A bitmap resource's info header as it stands (zeros when the data is
// shorter than one).
struct Bitmap : dib::InfoHeader {
  std::uint32_t id = 0, size = 0;
};

struct Module : panel::Records {
  std::string file;
  std::uint32_t base = 0, preferred_base = 0, image_size = 0, entry = 0;
  std::uint16_t characteristics = 0, dll_characteristics = 0;
  std::vector<pe::Section> sections;
  std::vector<pe::Export> exports;
  std::string export_dll_name;
  std::vector<std::string> imported_dlls;
  std::size_t relocation_count = 0;
  std::vector<std::uint32_t> tls_callbacks;  // addresses at the load base
  std::vector<pe::ResourceKey> resources;
  std::vector<std::uint32_t> resource_sizes;  // parallel to resources
  std::vector<Bitmap> bitmaps;
  std::optional<pe::VersionInfo> version;
  std::optional<std::string> entry_failure;          // the DLL entry's failure, when attach failed
  std::optional<std::uint64_t> image_bytes_written;  // after the code it ran (none when it ran none)

  const pe::Section* section_of(std::uint32_t address) const;
  const Bitmap* bitmap(std::uint32_t id) const;
};

// Everything readable without running module code. Record problems become
// `problems`; the walk never follows an element twice and never leaves the image.
Module read_module(const panel::Host& host, const std::string& file);
// Opens and ends a session on the host (the host's order, no frame) to
// learn each gauge's mouse regions, which install hands over; failed steps
// become problems, and a failed process attach the entry_failure.
void read_mouse_regions(Module& module, panel::Host& host);
// The mouse regions that install handed over in a recorded session's steps
// (panel::SessionOptions::record), and the image bytes the module wrote.
void take_mouse_regions(Module& module, const panel::Host& host, const std::vector<panel::Step>& steps);

// Resource type names: "bitmap", "version", ... or the number.
std::string resource_type_name(std::uint32_t type);
std::string element_kind_name(std::uint32_t kind);
// Names of the set bits of the DLL characteristics and of section flags.
std::string dll_characteristics_names(std::uint16_t flags);
std::string section_flag_names(std::uint32_t characteristics);
// "bit 0 | bit 1 | bit 14": flags whose meaning is the host's.
std::string bit_names(std::uint32_t flags);

}  // namespace model
