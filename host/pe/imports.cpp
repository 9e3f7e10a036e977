// The import directory: only the names of the DLLs the module depends on.
#include <algorithm>

#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {
constexpr std::uint32_t descriptor_size = 20;
}

void parse_imports(ImageData& img) {
  const DataDirectory d = checked_directory(img, dir_import, "import");
  if (!d.present()) return;
  const VirtualView v = img.view();
  // Descriptors run to an all-zero one, which must lie inside the directory.
  for (std::uint64_t at = d.rva;; at += descriptor_size) {
    if (at + descriptor_size > std::uint64_t{d.rva} + d.size)
      throw Error("import directory at RVA " + hex(d.rva) + " has no terminating entry within its " + hex(d.size) +
                  " bytes");
    const auto desc = v.bytes(at, descriptor_size, "import descriptor");
    if (std::all_of(desc.begin(), desc.end(), [](std::uint8_t b) { return b == 0; })) return;
    const std::uint32_t name_rva = v.u32(at + 12, "import descriptor");
    img.imported_dlls.push_back(
        v.c_string(name_rva, "imported DLL name " + std::to_string(img.imported_dlls.size())));
  }
}

}  // namespace pe
