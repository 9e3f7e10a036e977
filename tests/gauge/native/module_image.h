// The gauge module laid out for native calls: its headers and sections mapped
// at a chosen base below 4 GB, its base relocations applied, each section
// protected as its header says. A loader of its own, a few dozen lines, so
// that the native tests depend on nothing of the workbench's: it reads the
// PE32 header fields it needs at their fixed offsets and refuses anything
// else it does not expect.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace native {

class ModuleImage {
 public:
  // Maps `path` at `base` (page-aligned, below 4 GB, not yet mapped);
  // throws std::runtime_error saying what went wrong.
  ModuleImage(const std::string& path, std::uint32_t base);
  ~ModuleImage();
  ModuleImage(const ModuleImage&) = delete;
  ModuleImage& operator=(const ModuleImage&) = delete;

  std::uint32_t base() const { return base_; }
  std::uint32_t preferred_base() const { return preferred_base_; }
  // A word of the mapped image, by address.
  std::uint32_t u32(std::uint32_t address) const;
  // `n` bytes of the mapped image from `address`; throws outside it.
  const std::uint8_t* bytes(std::uint32_t address, std::uint32_t n) const { return at(address, n); }
  // The address of an export, found by name in the export directory.
  std::uint32_t export_address(std::string_view name) const;

 private:
  std::uint8_t* at(std::uint32_t address, std::uint32_t n) const;
  std::uint32_t base_ = 0, preferred_base_ = 0, size_ = 0;
  std::uint8_t* image_ = nullptr;
};

// The two needles' value routines, found the way the host finds them: from
// Linkage to the gauge header, its element list, and down the child lists,
// each needle told by its bitmap's resource number.
struct ValueRoutines {
  std::uint32_t main = 0, sub_dial = 0;
};
ValueRoutines find_value_routines(const ModuleImage& image);

}  // namespace native
