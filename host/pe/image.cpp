// Loading, validation order, the plain accessors and the loader's layout.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {
// Larger files are not gauge modules; refuse before reading them whole.
constexpr std::uint64_t max_file_size = 256u << 20;
// The file header flag saying the base relocations were removed; map_into tests it before it will
// place the image anywhere but its preferred base.
constexpr std::uint16_t relocs_stripped = 0x0001;
}  // namespace

// The steps share one ImageData and run in this order because parse_headers fills in the
// directories, sections, SizeOfImage and header size that every later step reads through
// checked_directory and view(). An Error from any step propagates, so no Image is returned.
Image Image::from_bytes(std::vector<std::uint8_t> bytes) {
  auto img = std::make_shared<ImageData>();
  img->file = std::move(bytes);
  parse_headers(*img);
  parse_exports(*img);
  parse_imports(*img);
  parse_relocations(*img);
  parse_resources(*img);
  parse_tls(*img);
  // The Image holds the data through a shared_ptr, so copies of it share the parsed state.
  Image out;
  out.impl_ = std::move(img);
  return out;
}

Image Image::from_file(const std::string& path) {
  // Checked first: a directory opens and "seeks" to a huge size, and a FIFO
  // would block the read.
  std::error_code ec;
  // The error_code overload does not throw; when status itself fails, both checks below are
  // skipped and the open reports the failure with errno.
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status)) throw Error(path + ": is a directory", error_code::file);
  if (!ec && !std::filesystem::is_regular_file(status))
    throw Error(path + ": not a regular file (a FIFO, device or socket)", error_code::file);
  // Opening at the end (ios::ate) lets tellg give the file size without a separate seek.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw Error(path + ": cannot open: " + std::strerror(errno), error_code::file);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  // A failed tellg returns -1, which the cast turns into the largest uint64_t, so it is refused
  // here too.
  if (size > max_file_size)
    throw Error(path + ": " + hex(size) + " bytes, larger than any gauge module", error_code::file);
  std::vector<std::uint8_t> bytes(size);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    throw Error(path + ": read failed", error_code::file);
  try {
    return from_bytes(std::move(bytes));
  } catch (const Error& e) {
    // Prefixes the path to the parse message and keeps the parse step's error code, so callers
    // still see which check failed.
    throw Error(path + ": " + e.what(), e.code.c_str());
  }
}

// Each accessor returns a field that from_bytes filled in; the vectors are returned by reference
// into the shared data.
std::uint32_t Image::preferred_base() const { return impl_->preferred_base; }
std::uint32_t Image::image_size() const { return impl_->image_size; }
std::uint32_t Image::entry_rva() const { return impl_->entry_rva; }
std::uint16_t Image::characteristics() const { return impl_->characteristics; }
std::uint16_t Image::dll_characteristics() const { return impl_->dll_characteristics; }
const std::vector<Section>& Image::sections() const { return impl_->sections; }
const std::vector<Export>& Image::exports() const { return impl_->exports; }
std::string Image::export_dll_name() const { return impl_->export_dll_name; }
const std::vector<std::string>& Image::imported_dlls() const { return impl_->imported_dlls; }
const std::vector<Import>& Image::imports() const { return impl_->imports; }
const std::vector<std::uint32_t>& Image::relocated_words() const { return impl_->relocated_words; }
const std::vector<std::uint32_t>& Image::tls_callbacks() const { return impl_->tls_callbacks; }
const std::vector<ResourceKey>& Image::resources() const { return impl_->resource_keys; }

std::vector<std::uint8_t> Image::map(std::uint32_t base) const {
  // value-initialized, so the zero fill map_into expects is already there.
  std::vector<std::uint8_t> image(impl_->image_size);
  map_into(base, image);
  return image;
}

void Image::map_into(std::uint32_t base, std::span<std::uint8_t> image) const {
  // Refused before the size check or any copying, so a stripped image is never left half mapped.
  if (base != impl_->preferred_base && (impl_->characteristics & relocs_stripped))
    throw Error("relocations stripped: cannot map at " + hex(base) + ", only at " + hex(impl_->preferred_base));
  if (image.size() != impl_->image_size)
    throw Error("map_into needs " + hex(impl_->image_size) + " bytes, not " + hex(image.size()));
  impl_->view().lay_out(image.data());
  // With preferred base 0x10000000 and base 0x20000000, delta is 0x10000000 and a word 0x10001234
  // becomes 0x20001234; with base 0x00400000 the delta wraps to 0xF0400000 and the sum wraps back
  // to 0x00401234.
  const std::uint32_t delta = base - impl_->preferred_base;  // wraps, as the loader's addition does
  for (const std::uint32_t rva : impl_->relocated_words) {
    std::uint8_t* w = image.data() + rva;
    // Little-endian read; w[3] is widened first because shifting the int-promoted byte by 24 could
    // overflow a signed int. parse_relocations already checked each RVA plus 4 against
    // SizeOfImage.
    std::uint32_t v = w[0] | w[1] << 8 | w[2] << 16 | static_cast<std::uint32_t>(w[3]) << 24;
    v += delta;
    for (int i = 0; i < 4; ++i) w[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace pe
