// Base relocation blocks; only HIGHLOW entries (and ABSOLUTE padding) occur in
// a 32-bit image, so any other type is refused rather than misapplied.
#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {
// A block starts with its page RVA and then its total size, header included, followed by 2-byte
// entries.
constexpr std::uint32_t relocation_block_header_size = 8;
constexpr unsigned type_absolute = 0, type_highlow = 3;
}  // namespace

// Blocks lie back to back from the directory start to its end. Each HIGHLOW entry adds one word
// RVA to relocated_words; ABSOLUTE entries add nothing.
void parse_relocations(ImageData& img) {
  const DataDirectory d = checked_directory(img, dir_basereloc, "relocation");
  if (!d.present()) return;
  const VirtualView v = img.view();
  const std::uint64_t end = std::uint64_t{d.rva} + d.size;
  for (std::uint64_t block = d.rva; block < end;) {
    if (block + relocation_block_header_size > end)
      throw Error("relocation block at RVA " + hex(block) + " header runs past the directory end " + hex(end));
    const std::uint32_t page = v.u32(block, "relocation block");
    const std::uint32_t size = v.u32(block + 4, "relocation block");
    // A size below 8 would let the walk never advance (size 0 repeats the same block forever). An
    // odd size would split an entry.
    if (size < relocation_block_header_size || size % 2 != 0)
      throw Error("relocation block at RVA " + hex(block) + " has invalid size " + hex(size));
    if (block + size > end)
      throw Error("relocation block at RVA " + hex(block) + " size " + hex(size) + " runs past the directory end " +
                  hex(end));
    const auto entries =
        v.bytes(block + relocation_block_header_size, size - relocation_block_header_size, "relocation block");
    for (std::size_t i = 0; i < entries.size(); i += 2) {
      // The top 4 bits are the type and the low 12 the offset in the page. Entry 0x3A10 in the
      // block for page 0x1000 is HIGHLOW at RVA 0x1A10.
      const unsigned entry = entries[i] | entries[i + 1] << 8;
      const unsigned type = entry >> 12;
      const std::uint64_t target = std::uint64_t{page} + (entry & 0xfff);
      if (type == type_absolute) continue;
      if (type != type_highlow)
        throw Error("relocation block at RVA " + hex(block) + " entry " + std::to_string(i / 2) +
                    " has unsupported type " + std::to_string(type));
      // map_into patches 4 bytes at this RVA without further checks, so the whole word must lie
      // inside the image.
      if (target + 4 > img.image_size)
        throw Error("relocation block at RVA " + hex(block) + " entry " + std::to_string(i / 2) + " patches RVA " +
                    hex(target) + ", past the image end " + hex(img.image_size));
      img.relocated_words.push_back(static_cast<std::uint32_t>(target));
    }
    // Always at least 8 here, so the walk reaches the end or throws.
    block += size;
  }
}

}  // namespace pe
