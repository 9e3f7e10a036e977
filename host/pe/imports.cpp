// The import directory: the DLLs the module depends on and each function it
// imports from them, with the address-table word the loader fills in.
#include <algorithm>

#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {
// Each descriptor is 20 bytes: lookup table RVA at 0, DLL name RVA at 12, address table RVA at 16.
constexpr std::uint32_t descriptor_size = 20;
// A thunk with this high bit set imports by ordinal, held in its low 16 bits.
constexpr std::uint32_t ordinal_flag = 0x80000000u;
}  // namespace

void parse_imports(ImageData& img) {
  const DataDirectory d = checked_directory(img, dir_import, "import");
  if (!d.present()) return;
  const VirtualView v = img.view();
  // Descriptors run to an all-zero one, which must lie inside the directory.
  for (std::uint64_t at = d.rva;; at += descriptor_size) {
    // Summed in 64 bits so the end cannot wrap. A directory at 0x2000 of size 0x28 holds one real
    // descriptor and the zero one at 0x2014; a third at 0x2028 would end at 0x203C and throw.
    if (at + descriptor_size > std::uint64_t{d.rva} + d.size)
      throw Error("import directory at RVA " + hex(d.rva) + " has no terminating entry within its " + hex(d.size) +
                  " bytes");
    const auto desc = v.bytes(at, descriptor_size, "import descriptor");
    if (std::all_of(desc.begin(), desc.end(), [](std::uint8_t b) { return b == 0; })) return;
    const std::uint32_t name_rva = v.u32(at + 12, "import descriptor");
    // The DLL name is recorded before its functions, so a DLL with no functions still appears.
    const std::string dll = v.c_string(name_rva, "imported DLL name " + std::to_string(img.imported_dlls.size()));
    img.imported_dlls.push_back(dll);
    const std::uint32_t lookup = v.u32(at, "import descriptor");
    const std::uint32_t address_table = v.u32(at + 16, "import descriptor");
    // When the lookup table RVA is 0, the thunks are read from the address table itself.
    const std::uint64_t thunks = lookup ? lookup : address_table;
    for (std::uint64_t i = 0;; ++i) {
      const std::uint32_t thunk = v.u32(thunks + 4 * i, "import lookup table of " + dll);
      if (thunk == 0) break;
      // Checked before each push, so at most max_imports (4096) functions across all DLLs.
      if (img.imports.size() == max_imports)
        throw Error("more than " + std::to_string(max_imports) + " imported functions", error_code::imports);
      const std::uint64_t slot = std::uint64_t{address_table} + 4 * i;
      // The loader writes the resolved address into this slot, so the whole word must fit within
      // SizeOfImage.
      if (slot + 4 > img.image_size)
        throw Error("import address table of " + dll + " at RVA " + hex(address_table) + " runs past the image end " +
                    hex(img.image_size));
      Import imp{dll, {}, 0, static_cast<std::uint32_t>(slot)};
      // For example, thunk 0x80000005 gives ordinal 5. Otherwise the thunk is the RVA of a 2-byte
      // hint followed by the name, so the name starts 2 bytes in.
      if (thunk & ordinal_flag)
        imp.ordinal = thunk & 0xFFFF;
      else
        imp.name = v.c_string(std::uint64_t{thunk} + 2, "imported name " + std::to_string(i) + " of " + dll);
      img.imports.push_back(std::move(imp));
    }
  }
}

}  // namespace pe
