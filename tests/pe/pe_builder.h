// Synthesizes small PE32 DLLs in memory, so that every limit of the reader
// can be met exactly and then overstepped by one byte.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pe_test {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint32_t get32(const Bytes& b, std::size_t at);

// Fixed header layout of every built file.
inline constexpr std::uint32_t e_lfanew = 0x40;
inline constexpr std::uint32_t file_header = e_lfanew + 4;
inline constexpr std::uint32_t optional_header = file_header + 20;
inline constexpr std::uint32_t optional_header_size = 0xE0;
inline constexpr std::uint32_t section_table = optional_header + optional_header_size;
inline constexpr std::uint32_t section_alignment = 0x1000, file_alignment = 0x200;
inline constexpr std::size_t section_header(std::size_t index) { return section_table + 40 * index; }
inline constexpr std::size_t directory_entry(unsigned index) { return optional_header + 96 + 8 * index; }

inline constexpr std::uint32_t code_section = 0x60000020, data_section = 0xC0000040, rdata_section = 0x40000040;

struct SectionPlan {
  std::string name;
  std::uint32_t characteristics = rdata_section;
  Bytes data;
  std::uint32_t virtual_size = 0;  // 0: the data's size
};

// Section i lies at RVA first_rva + 0x1000 * i and in the file right after the
// previous one, both aligned; SizeOfImage is the last section's aligned end
// unless `image_size` says otherwise.
struct DllPlan {
  std::uint32_t base = 0x10000000;
  std::uint16_t characteristics = 0x2102;      // EXECUTABLE_IMAGE | 32BIT_MACHINE | DLL
  std::uint16_t dll_characteristics = 0x0140;  // DYNAMICBASE | NXCOMPAT
  std::uint32_t entry_rva = 0;
  std::uint32_t image_size = 0;
  std::uint32_t first_rva = section_alignment;
  std::array<std::pair<std::uint32_t, std::uint32_t>, 16> directories{};
  std::vector<SectionPlan> sections;
};

inline constexpr std::uint32_t section_rva(std::size_t index, std::uint32_t first_rva = section_alignment) {
  return first_rva + section_alignment * static_cast<std::uint32_t>(index);
}
Bytes build_dll(const DllPlan& plan);

// Structures, each laid out for the RVA it will be placed at.
struct NamedExport {
  std::string name;
  std::uint32_t rva;
};
// Named exports take ordinals base, base + 1, ... in the order given.
Bytes export_directory(std::uint32_t rva, const std::string& dll_name, std::uint32_t ordinal_base,
                       const std::vector<NamedExport>& exports);
Bytes import_directory(std::uint32_t rva, const std::vector<std::string>& dlls);
// One block; `entries` are raw 16-bit entries (type << 12 | offset).
Bytes relocation_block(std::uint32_t page, const std::vector<std::uint16_t>& entries);
inline std::uint16_t highlow(std::uint16_t offset) { return static_cast<std::uint16_t>(0x3000 | offset); }

struct ResourceItem {
  std::uint32_t type, id, language;
  Bytes data;
};
struct ResourceTree {
  Bytes bytes;
  std::uint32_t tables_end;  // end of the last table or data entry
};
// Types and ids in the order given, one language each; data after the tables.
ResourceTree resource_tree(std::uint32_t rva, const std::vector<ResourceItem>& resources);

struct VersionPlan {
  std::array<std::uint32_t, 13> fixed = {0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0, 0x10004, 2, 0, 0, 0};
  std::string table_key = "040904b0";
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations = {{0x0409, 0x04B0}};
};
Bytes version_resource(const VersionPlan& plan);

// The reference DLL the malformed-file tests start from: sections .text
// (entry), .data (three relocated address words, exported as "Linkage" and
// "ImportTable"), .rdata (export directory, then the import directory when
// `imports` is not empty), .rsrc (a version block and a bitmap) and .reloc
// (last, one block, its virtual size exact).
struct Sample {
  DllPlan plan;
  std::uint32_t data_words[3];  // RVAs of the relocated words
  std::uint32_t export_rva, export_size, import_rva, import_size;
  std::uint32_t resource_rva, resource_tables_end, relocation_rva, relocation_size;
  Bytes bytes() const { return build_dll(plan); }
};
// Where the byte at `rva` lies in a built file (sections only).
std::size_t file_offset(const Bytes& file, std::uint32_t rva);

Sample sample_dll(const std::vector<std::string>& imports = {});
// The sample with a resource directory bomb: `languages` entries of one
// bitmap, all naming one `block_size`-byte block that the file does not hold
// (zero fill), so a few hundred kilobytes on disk name gigabytes.
Bytes resource_bomb_dll(std::uint32_t languages, std::uint32_t block_size);
VersionPlan sample_version();

}  // namespace pe_test
