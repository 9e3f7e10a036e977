/*
 * Maps RVAs onto the file's bytes without building the image. run_at finds the stretch starting at
 * an RVA: the headers, a section's raw bytes, or zero fill up to the next section or the image
 * end. The readers walk these runs, copying file bytes or writing zeros. check_range tests every
 * read against image_size first. The view keeps references to the file and section vectors, so
 * both must outlive it.
 */
#include "host/pe/virtual_view.h"

#include <algorithm>
#include <cstring>

#include "host/pe/hex.h"

namespace pe {

std::uint32_t virtual_extent(const Section& s) { return s.virtual_size ? s.virtual_size : s.raw_size; }

std::uint32_t Section::mapped_extent() const {
  // Rounds up to whole 0x1000 pages in 64 bits, e.g. 0x1234 → 0x2000.
  return static_cast<std::uint32_t>((std::uint64_t{virtual_extent(*this)} + 0xFFF) / 0x1000 * 0x1000);
}

// Raw bytes past the virtual extent are not mapped, e.g. raw 0x400 with virtual 0x10 gives 0x10.
std::uint32_t mapped_raw_size(const Section& s) { return std::min(s.raw_size, virtual_extent(s)); }

VirtualView::VirtualView(const std::vector<std::uint8_t>& file, std::uint32_t size_of_headers,
                         const std::vector<Section>& sections, std::uint32_t image_size)
    : file_(file), size_of_headers_(size_of_headers), sections_(sections), image_size_(image_size) {}

// Sections are scanned in ascending order. A gap before a section is zero fill up to that
// section's RVA, and past the last section it runs to the image end.
VirtualView::Run VirtualView::run_at(std::uint64_t rva) const {
  if (rva < size_of_headers_) return {file_.data() + rva, size_of_headers_ - rva};
  std::uint64_t next = image_size_;
  for (const Section& s : sections_) {
    if (rva < s.rva) {
      next = s.rva;
      break;
    }
    const std::uint64_t offset = rva - s.rva;
    if (offset < mapped_raw_size(s)) return {file_.data() + s.raw_offset + offset, mapped_raw_size(s) - offset};
    // This covers the tail of a section beyond its raw data, which is zero fill.
    if (offset < virtual_extent(s)) return {nullptr, virtual_extent(s) - offset};
  }
  return {nullptr, next - rva};
}

void VirtualView::check_range(std::uint64_t rva, std::uint64_t n, std::string_view what) const {
  // Written as n > image_size_ − rva so that rva + n cannot overflow.
  if (rva > image_size_ || n > image_size_ - rva)
    throw Error(std::string(what) + " at RVA " + hex(rva) + " (" + hex(n) + " bytes) runs past the image end " +
                hex(image_size_));
}

void VirtualView::read(std::uint64_t rva, std::uint8_t* out, std::uint64_t n, std::string_view what) const {
  check_range(rva, n, what);
  while (n > 0) {
    const Run run = run_at(rva);
    const std::uint64_t take = std::min(n, run.length);
    if (run.data)
      std::memcpy(out, run.data, take);
    else
      std::memset(out, 0, take);
    out += take;
    rva += take;
    n -= take;
  }
}

std::vector<std::uint8_t> VirtualView::bytes(std::uint64_t rva, std::uint64_t n, std::string_view what) const {
  check_range(rva, n, what);
  std::vector<std::uint8_t> out(n);
  read(rva, out.data(), n, what);
  return out;
}

std::uint16_t VirtualView::u16(std::uint64_t rva, std::string_view what) const {
  std::uint8_t b[2];
  read(rva, b, 2, what);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t VirtualView::u32(std::uint64_t rva, std::string_view what) const {
  std::uint8_t b[4];
  read(rva, b, 4, what);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::string VirtualView::c_string(std::uint64_t rva, std::string_view what, std::size_t max_length) const {
  check_range(rva, 1, what);
  std::string out;
  std::uint64_t at = rva;
  // Stops once max_length + 1 characters are held, so the too-long case is detectable below.
  while (at < image_size_ && out.size() <= max_length) {
    const Run run = run_at(at);
    // Zero fill acts as a NUL, so the string ends there.
    if (!run.data) return out;  // zero fill ends the string
    const std::uint64_t span = std::min<std::uint64_t>(run.length, max_length + 1 - out.size());
    const void* nul = std::memchr(run.data, 0, span);
    if (nul) {
      out.append(reinterpret_cast<const char*>(run.data), static_cast<const std::uint8_t*>(nul) - run.data);
      return out;
    }
    out.append(reinterpret_cast<const char*>(run.data), span);
    at += span;
  }
  // More than max_length characters means the limit was hit; otherwise the image end was reached
  // first.
  if (out.size() > max_length)
    throw Error("unterminated: " + std::string(what) + " at RVA " + hex(rva) + " has no NUL within " +
                std::to_string(max_length) + " characters");
  throw Error("unterminated: " + std::string(what) + " at RVA " + hex(rva) + " runs to the image end " +
              hex(image_size_));
}

const std::uint8_t* VirtualView::file_bytes(std::uint64_t rva, std::uint64_t n) const {
  if (rva > image_size_ || n > image_size_ - rva) return nullptr;
  if (n == 0) return file_.data();
  const Run run = run_at(rva);
  // Returns the bytes only when the first run alone covers all n bytes.
  return run.data && run.length >= n ? run.data : nullptr;
}

// Returns false as soon as any run in the range has file bytes.
bool VirtualView::all_zero_fill(std::uint64_t rva, std::uint64_t n) const {
  if (rva > image_size_ || n > image_size_ - rva) return false;
  while (n > 0) {
    const Run run = run_at(rva);
    if (run.data) return false;
    const std::uint64_t take = std::min(n, run.length);
    rva += take;
    n -= take;
  }
  return true;
}

void VirtualView::lay_out(std::uint8_t* out) const {
  // Copies the headers, then each section's raw bytes at its RVA; gaps keep the zeros the caller
  // put there.
  std::memcpy(out, file_.data(), size_of_headers_);
  for (const Section& s : sections_)
    if (mapped_raw_size(s)) std::memcpy(out + s.rva, file_.data() + s.raw_offset, mapped_raw_size(s));
}

}  // namespace pe
