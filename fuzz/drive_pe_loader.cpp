#include <vector>

#include "fuzz/drive.h"
#include "host/pe/pe_image.h"

namespace fuzz {
namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void query(const pe::Image& img) {
  (void)img.entry_rva();
  (void)img.characteristics();
  (void)img.dll_characteristics();
  for (const auto& s : img.sections())
    check(std::uint64_t{s.rva} + s.virtual_size <= img.image_size() || !s.virtual_size);
  for (const auto& e : img.exports()) {
    check(e.rva < img.image_size());
    if (!e.name.empty()) (void)img.export_rva(e.name);
  }
  try {
    (void)img.export_rva("Linkage");
  } catch (const pe::Error&) {
  }
  (void)img.export_dll_name();
  (void)img.imported_dlls();
  for (const auto rva : img.relocated_words()) check(std::uint64_t{rva} + 4 <= img.image_size());
  for (const auto& key : img.resources()) {
    const auto data = img.resource(key.type, key.id, key.language);
    check(data.has_value());
    if (key.type == 16) {
      try {
        (void)pe::parse_version(*data);
      } catch (const pe::Error&) {
      }
    }
  }
  // Laying out is the same code at any size; large images (up to 16 MiB)
  // would only slow the run down.
  if (img.image_size() > (1u << 20)) return;
  const auto home = img.map(img.preferred_base());
  check(home.size() == img.image_size());
  try {
    const auto moved = img.map(img.preferred_base() ^ 0x10010000u);
    check(moved.size() == home.size());
  } catch (const pe::Error&) {
    check(img.characteristics() & 0x0001);  // only a stripped image refuses another base
  }
}

}  // namespace

void drive_pe_loader(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  try {
    query(pe::Image::from_bytes(copy));
  } catch (const pe::Error&) {
  }
  // The version parser also takes raw bytes, without a PE around them.
  try {
    (void)pe::parse_version(copy);
  } catch (const pe::Error&) {
  }
}

}  // namespace fuzz
