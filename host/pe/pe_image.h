// A read-only view of a PE32 (i386) DLL: validated once, then queried.
//
// Every read of the file is bounds-checked; anything malformed throws
// pe::Error with a one-line message saying what is wrong and where.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe/error_codes.h"

namespace pe {

// `code` is one of error_code (host/pe/error_codes.h): load.format for a
// malformed file unless said otherwise.
struct Error : std::runtime_error {
  explicit Error(const std::string& message, const char* finding_code = error_code::format)
      : std::runtime_error(message), code(finding_code) {}
  std::string code;
};

struct Section {
  std::string name;
  std::uint32_t rva = 0, virtual_size = 0;
  std::uint32_t raw_offset = 0, raw_size = 0;
  std::uint32_t characteristics = 0;
  bool readable() const { return characteristics & 0x40000000u; }
  bool writable() const { return characteristics & 0x80000000u; }
  bool executable() const { return characteristics & 0x20000000u; }
  // The bytes a loader maps for it: VirtualSize (SizeOfRawData when that is
  // 0), rounded up to whole pages. Every reader of a loaded image uses this.
  std::uint32_t mapped_extent() const;
};

struct Export {
  std::string name;  // empty when exported by ordinal only
  std::uint32_t ordinal = 0;
  std::uint32_t rva = 0;
};

struct ResourceKey {
  std::uint32_t type = 0, id = 0, language = 0;
};

// One imported function: by name, or by ordinal when `name` is empty.
struct Import {
  std::string dll, name;
  std::uint32_t ordinal = 0;
  std::uint32_t iat_rva = 0;  // the address-table word the loader fills in
};

struct ImageData;  // the validated contents, private to the reader

class Image {
 public:
  // Reads and validates a whole file; throws pe::Error naming the file.
  static Image from_file(const std::string& path);
  // Validates bytes already in memory (the fuzzer's entry). Besides malformed
  // files, refuses images above 16 MiB (SizeOfImage) or with over 96 sections.
  static Image from_bytes(std::vector<std::uint8_t> bytes);

  std::uint32_t preferred_base() const;
  std::uint32_t image_size() const;           // SizeOfImage
  std::uint32_t entry_rva() const;            // 0 when the DLL has none
  std::uint16_t characteristics() const;      // file header
  std::uint16_t dll_characteristics() const;  // optional header
  const std::vector<Section>& sections() const;

  // Exports, in ordinal order, and the name recorded in the export directory.
  const std::vector<Export>& exports() const;
  std::string export_dll_name() const;
  // RVA of the export with this exact name; throws pe::Error when missing.
  std::uint32_t export_rva(std::string_view name) const;

  // Names of imported DLLs (empty for a module that imports nothing), and
  // every imported function in directory order.
  const std::vector<std::string>& imported_dlls() const;
  const std::vector<Import>& imports() const;

  // The TLS callbacks the loader runs before the entry routine, as the file
  // lists them (addresses at the preferred base); at most 64, and none when
  // the TLS directory or its list lies outside the image.
  const std::vector<std::uint32_t>& tls_callbacks() const;

  // RVAs of the 32-bit words covered by base relocations (HIGHLOW entries).
  const std::vector<std::uint32_t>& relocated_words() const;

  // The image as the loader lays it out at `base`: headers and sections at
  // their RVAs, zero-filled gaps, relocations applied for the new base.
  // Throws when the relocations were stripped and `base` is not preferred.
  std::vector<std::uint8_t> map(std::uint32_t base) const;
  // The same into `out` (image_size() bytes, already zero), no copy between.
  void map_into(std::uint32_t base, std::span<std::uint8_t> out) const;

  // Resources: every numbered (type, id, language) present, in directory
  // order. Entries named by a string are skipped, and so is what the walk of
  // the directory cannot read (resource_problems).
  const std::vector<ResourceKey>& resources() const;
  // One line for each fault of the resource directory, in walking order: a
  // loop, an entry at the wrong level or past the directory's end, data past
  // SizeOfImage, or max_resource_directory_bytes walked. Empty when whole.
  const std::vector<std::string>& resource_problems() const;
  // The size of one resource's data, without reading it.
  std::optional<std::uint32_t> resource_size(std::uint32_t type, std::uint32_t id, std::uint32_t language) const;
  // A view of one resource's data (its first `most` bytes), valid while this
  // Image (or a copy) lives. Every view handed out counts against this
  // Image's budget of resource bytes (max_resource_bytes_read); past it,
  // throws budget.resource-bytes.
  std::optional<std::span<const std::uint8_t>> resource(std::uint32_t type, std::uint32_t id, std::uint32_t language,
                                                        std::uint32_t most = 0xFFFFFFFFu) const;

 private:
  Image() = default;  // only from_file/from_bytes make one
  std::shared_ptr<const ImageData> impl_;
  mutable std::uint64_t resource_bytes_read_ = 0;
};

// Resource bytes one Image hands out in all: four times the largest image,
// so a picture listed under many numbers cannot be read over and over.
inline constexpr std::uint64_t max_resource_bytes_read = 64u << 20;
// Bytes of the resource directory's tables and data entries walked: a real
// tree takes a few kilobytes (20,000 resources about 1 MiB); a hostile one
// of millions of entries stops here.
inline constexpr std::uint32_t max_resource_directory_bytes = 1u << 20;
// Imported functions in all (a host gives each a stub of its own); a gauge
// module imports nothing.
inline constexpr std::uint32_t max_imports = 4096;

// Resource types this reader's users look up.
namespace resource_type {
inline constexpr std::uint32_t bitmap = 2, version = 16;
}  // namespace resource_type

// A version resource (type 16), parsed.
struct VersionInfo {
  std::uint32_t signature = 0, struct_version = 0;
  std::uint32_t file_version_ms = 0, file_version_ls = 0;
  std::uint32_t product_version_ms = 0, product_version_ls = 0;
  std::uint32_t flags_mask = 0, flags = 0, os = 0, file_type = 0, file_subtype = 0;
  std::uint32_t date_ms = 0, date_ls = 0;
  std::string string_table_key;                                       // e.g. "040904b0"
  std::vector<std::pair<std::string, std::string>> strings;           // in file order
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;  // (language, code page)
};
VersionInfo parse_version(std::span<const std::uint8_t> resource_data);

}  // namespace pe
