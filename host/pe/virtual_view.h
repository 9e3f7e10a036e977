// Reads an image as the loader would lay it out (headers, then sections at
// their RVAs, zeros elsewhere) without building the layout in memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe/pe_image.h"

namespace pe {

class VirtualView {
 public:
  // `sections` must already be validated: ascending, non-overlapping, inside
  // the image, raw data inside `file`.
  VirtualView(const std::vector<std::uint8_t>& file, std::uint32_t size_of_headers,
              const std::vector<Section>& sections, std::uint32_t image_size);

  std::uint32_t image_size() const { return image_size_; }

  // Each read throws pe::Error naming `what` when it leaves the image.
  void read(std::uint64_t rva, std::uint8_t* out, std::uint64_t n, std::string_view what) const;
  std::vector<std::uint8_t> bytes(std::uint64_t rva, std::uint64_t n, std::string_view what) const;
  std::uint16_t u16(std::uint64_t rva, std::string_view what) const;
  std::uint32_t u32(std::uint64_t rva, std::string_view what) const;
  // A NUL-terminated string of at most `max_length` characters.
  std::string c_string(std::uint64_t rva, std::string_view what, std::size_t max_length = 512) const;

  // The file bytes behind [rva, rva + n) when they lie in one stretch of the
  // file, else nullptr (the range crosses zero fill or a section boundary).
  const std::uint8_t* file_bytes(std::uint64_t rva, std::uint64_t n) const;
  // Whether [rva, rva + n) inside the image is all zero fill (no file bytes).
  bool all_zero_fill(std::uint64_t rva, std::uint64_t n) const;

  // Copies the whole layout into `out` (image_size bytes, already zeroed).
  void lay_out(std::uint8_t* out) const;

 private:
  // The run of bytes that starts at `rva`: where it comes from in the file
  // (nullptr for zero fill) and how long it goes on.
  struct Run {
    const std::uint8_t* data;
    std::uint64_t length;
  };
  Run run_at(std::uint64_t rva) const;
  void check_range(std::uint64_t rva, std::uint64_t n, std::string_view what) const;

  const std::vector<std::uint8_t>& file_;
  std::uint32_t size_of_headers_;
  const std::vector<Section>& sections_;
  std::uint32_t image_size_;
};

// Bytes of a section that the loader copies from the file.
std::uint32_t mapped_raw_size(const Section& s);
// Virtual extent of a section (VirtualSize, or SizeOfRawData when that is 0).
std::uint32_t virtual_extent(const Section& s);

}  // namespace pe
