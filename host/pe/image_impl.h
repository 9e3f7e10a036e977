// The state behind pe::Image, and the parsing steps that fill it in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/pe/pe_image.h"
#include "host/pe/virtual_view.h"

namespace pe {

// Data directory slots this reader uses.
enum Directory : unsigned { dir_export = 0, dir_import = 1, dir_resource = 2, dir_basereloc = 5, dir_tls = 9 };

struct DataDirectory {
  std::uint32_t rva = 0, size = 0;
  bool present() const { return rva != 0; }
};

struct ResourceEntry {
  ResourceKey key;
  std::uint32_t data_rva = 0, data_size = 0;
};

struct ImageData {
  std::vector<std::uint8_t> file;

  std::uint16_t characteristics = 0, dll_characteristics = 0;
  std::uint32_t preferred_base = 0, image_size = 0, entry_rva = 0, size_of_headers = 0;
  DataDirectory directories[16];
  std::vector<Section> sections;

  std::vector<Export> exports;
  std::string export_dll_name;
  std::vector<std::string> imported_dlls;
  std::vector<Import> imports;
  std::vector<std::uint32_t> relocated_words;
  std::vector<std::uint32_t> tls_callbacks;
  std::vector<ResourceEntry> resources;
  std::vector<ResourceKey> resource_keys;
  std::vector<std::string> resource_problems;   // what the walk of the directory could not list
  std::vector<std::uint32_t> resources_by_key;  // indexes into `resources`, sorted by key, for lookups
  // The image laid out once, only when some resource's data is not one
  // stretch of the file (it runs into zero fill): views then point here.
  std::vector<std::uint8_t> laid_out;

  VirtualView view() const { return VirtualView(file, size_of_headers, sections, image_size); }
};

// Largest image this reader lays out; far beyond any gauge module.
inline constexpr std::uint32_t max_image_size = 16u << 20;
// Windows refuses images with more sections than this.
inline constexpr std::uint32_t max_sections = 96;

void parse_headers(ImageData& img);
void parse_exports(ImageData& img);
void parse_imports(ImageData& img);
void parse_relocations(ImageData& img);
void parse_resources(ImageData& img);
void parse_tls(ImageData& img);

// The directory's range, checked against SizeOfImage; `what` names it in errors.
DataDirectory checked_directory(const ImageData& img, Directory which, const char* what);

}  // namespace pe
