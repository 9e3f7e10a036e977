// The export directory: address table, name and ordinal tables, module name.
#include <algorithm>

#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {
// The directory's last field read starts at offset 36, so it spans 40 bytes.
constexpr std::uint32_t export_directory_size = 40;
// Ordinals are 16-bit; a larger address table cannot be meaningful.
constexpr std::uint32_t max_export_slots = 0x10000;
}  // namespace

void parse_exports(ImageData& img) {
  // checked_directory has already confined the directory to SizeOfImage.
  const DataDirectory d = checked_directory(img, dir_export, "export");
  if (!d.present()) return;
  if (d.size < export_directory_size)
    throw Error("export directory at RVA " + hex(d.rva) + " is " + hex(d.size) + " bytes, needs " +
                hex(export_directory_size));
  const VirtualView v = img.view();
  // Fields sit at fixed offsets: the name RVA at 12, the ordinal base at 16, the two counts at 20
  // and 24, and the three table RVAs at 28, 32 and 36.
  const std::uint32_t name_rva = v.u32(d.rva + 12, "export directory");
  const std::uint32_t base = v.u32(d.rva + 16, "export directory");
  const std::uint32_t function_count = v.u32(d.rva + 20, "export directory");
  const std::uint32_t name_count = v.u32(d.rva + 24, "export directory");
  const std::uint32_t functions = v.u32(d.rva + 28, "export directory");
  const std::uint32_t names = v.u32(d.rva + 32, "export directory");
  const std::uint32_t name_ordinals = v.u32(d.rva + 36, "export directory");

  img.export_dll_name = v.c_string(name_rva, "export directory name");
  // This cap also bounds the slot_names allocation below.
  if (function_count > max_export_slots)
    throw Error("export address table holds " + std::to_string(function_count) + " entries (at most " +
                std::to_string(max_export_slots) + ")");
  if (name_count > function_count)
    throw Error("export name table holds " + std::to_string(name_count) + " names for " +
                std::to_string(function_count) + " addresses");
  // The sum is taken in 64 bits. Ordinals run from base to base+count-1, so base 65530 with 7
  // slots ends at 65536 and is accepted, while 8 slots are refused.
  if (std::uint64_t{base} + function_count > 0x10000)
    throw Error("export ordinals " + std::to_string(base) + "+" + std::to_string(function_count) + " run past 65535");

  // Byte lengths are computed in 64 bits so that count times 4 cannot wrap.
  const auto address_table = v.bytes(functions, std::uint64_t{function_count} * 4, "export address table");
  const auto name_table = v.bytes(names, std::uint64_t{name_count} * 4, "export name table");
  const auto ordinal_table = v.bytes(name_ordinals, std::uint64_t{name_count} * 2, "export ordinal table");
  // Assembles a little-endian word from four bytes of a table.
  auto word = [](const std::vector<std::uint8_t>& t, std::size_t i) {
    return t[4 * i] | t[4 * i + 1] << 8 | t[4 * i + 2] << 16 | static_cast<std::uint32_t>(t[4 * i + 3]) << 24;
  };

  // Names are gathered by address slot, and a slot named twice keeps the later name.
  std::vector<std::string> slot_names(function_count);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    // An ordinal-table entry is a zero-based slot index, not biased by base.
    const std::uint32_t slot = ordinal_table[2 * i] | ordinal_table[2 * i + 1] << 8;
    if (slot >= function_count)
      throw Error("export name " + std::to_string(i) + " names address slot " + std::to_string(slot) + " of " +
                  std::to_string(function_count));
    slot_names[slot] = v.c_string(word(name_table, i), "export name " + std::to_string(i));
  }
  for (std::uint32_t i = 0; i < function_count; ++i) {
    const std::uint32_t rva = word(address_table, i);
    if (rva == 0) continue;  // unused ordinal
    if (rva >= img.image_size)
      throw Error("export ordinal " + std::to_string(base + i) + " points at RVA " + hex(rva) +
                  ", outside the image (SizeOfImage " + hex(img.image_size) + ")");
    // Unnamed slots are exported with an empty name, and the ordinal is base plus the slot index.
    img.exports.push_back({std::move(slot_names[i]), base + i, rva});
  }
}

std::uint32_t Image::export_rva(std::string_view name) const {
  const auto& all = impl_->exports;
  // This is a linear search, and the first export with that name wins.
  const auto it = std::find_if(all.begin(), all.end(), [&](const Export& e) { return e.name == name; });
  if (it == all.end()) throw Error("missing export: " + std::string(name));
  return it->rva;
}

}  // namespace pe
