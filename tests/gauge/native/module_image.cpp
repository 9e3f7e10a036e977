/*
 * Loads a PE32 file at a caller-chosen address below 4 GB and reads the mapped result. The
 * constructor reads header fields from the raw file through the bounds-checked get32 and get16,
 * maps an anonymous region of SizeOfImage bytes at the base, copies the headers and each section
 * to its RVA, and applies the HIGHLOW base relocations by the difference between the chosen and
 * preferred bases. Only then does it set each section's protection from its flags and make the
 * headers read-only. After that, every read goes through at(), which refuses addresses outside
 * [base, base + size). find_value_routines uses those reads to go from the Linkage export to the
 * two needle value routines.
 */
#include "tests/gauge/native/module_image.h"

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace native {
namespace {

// PE32 fields, by offset: the COFF header follows "PE\0\0" at e_lfanew, the
// optional header follows the 20-byte COFF header, the section table follows
// the optional header.
constexpr std::uint32_t e_lfanew = 0x3C, coff_sections = 6, coff_optional_size = 20, coff_size = 24;
// Offsets in the PE32 optional header. The data directories start at 96 and are 8 bytes each: an
// RVA, then a size.
constexpr std::uint32_t opt_magic = 0, opt_image_base = 28, opt_image_size = 56, opt_headers_size = 60,
                        opt_directories = 96;
// Indices into the data directory array.
constexpr std::uint32_t export_directory = 0, base_relocation_directory = 5;
constexpr std::uint32_t section_header_size = 40, sec_virtual_size = 8, sec_rva = 12, sec_raw_size = 16,
                        sec_raw_offset = 20, sec_characteristics = 36;
constexpr std::uint32_t scn_execute = 0x20000000, scn_write = 0x80000000;
constexpr std::uint16_t pe32_magic = 0x10B;
// The relocation type is the top 4 bits of each 16-bit entry.
constexpr unsigned relocation_absolute = 0, relocation_highlow = 3;

// Reads from the file bytes, not the mapped image. The 64-bit offset keeps offset + 4 from
// wrapping.
std::uint32_t get32(const std::vector<std::uint8_t>& file, std::uint64_t offset) {
  if (offset + 4 > file.size()) throw std::runtime_error("module file ends inside its headers");
  std::uint32_t v;
  std::memcpy(&v, file.data() + offset, 4);
  return v;
}

// Takes the low half of the little-endian word at `offset`, which is the 16-bit field there. The
// bounds check is the one for 4 bytes.
std::uint16_t get16(const std::vector<std::uint8_t>& file, std::uint64_t offset) {
  return static_cast<std::uint16_t>(get32(file, offset));
}

// The needle records' fields that lead from one record to the next.
constexpr std::uint32_t linkage_gauge = 24, header_elements = 8, element_resource = 4, element_children = 40,
                        needle_value_routine = 88;
// The resource numbers that mark the two needles' bitmaps.
constexpr std::uint32_t main_bitmap = 8192, sub_dial_bitmap = 8195;

}  // namespace

ModuleImage::ModuleImage(const std::string& path, std::uint32_t base) : base_(base) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};

  // Reads e_lfanew, the offset of the signature and COFF header.
  const std::uint32_t coff = get32(file, e_lfanew);
  if (get32(file, coff) != 0x00004550) throw std::runtime_error(path + ": no PE signature");
  // The optional header starts 24 bytes past e_lfanew: 4 signature bytes plus the 20-byte COFF
  // header.
  const std::uint32_t optional = coff + coff_size;
  if (get16(file, optional + opt_magic) != pe32_magic) throw std::runtime_error(path + ": not PE32");
  preferred_base_ = get32(file, optional + opt_image_base);
  size_ = get32(file, optional + opt_image_size);
  const std::uint32_t headers = get32(file, optional + opt_headers_size);
  const unsigned sections = get16(file, coff + coff_sections);
  // The section table follows the optional header, whose size is the 16-bit field at COFF offset
  // 20.
  const std::uint32_t table = optional + get16(file, coff + coff_optional_size);
  if (headers > file.size() || headers > size_) throw std::runtime_error(path + ": headers run past the file");

  void* want = reinterpret_cast<void*>(std::uintptr_t{base});
  // MAP_FIXED_NOREPLACE fails rather than replacing an existing mapping. A kernel that ignores the
  // flag may place the region elsewhere, so the result is compared with `want`.
  void* got = mmap(want, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != want) {
    if (got != MAP_FAILED) munmap(got, size_);
    throw std::runtime_error("cannot map the module at its base");
  }
  // From here on, at() and u32() can read the image, so the relocation loop below reads through
  // them.
  image_ = static_cast<std::uint8_t*>(got);
  std::memcpy(image_, file.data(), headers);
  for (unsigned i = 0; i < sections; ++i) {
    const std::uint32_t h = table + i * section_header_size;
    const std::uint32_t rva = get32(file, h + sec_rva), virtual_size = get32(file, h + sec_virtual_size);
    const std::uint32_t raw = get32(file, h + sec_raw_offset), raw_size = get32(file, h + sec_raw_size);
    // Raw data is padded to the file alignment. For example, raw size 0x200 and virtual size 0x150
    // copy 0x150 bytes. The anonymous mapping is already zero-filled.
    const std::uint32_t n = raw_size < virtual_size ? raw_size : virtual_size;  // the rest stays zero
    // Widening to 64 bits keeps the sums from wrapping past the checks.
    if (std::uint64_t{raw} + n > file.size() || std::uint64_t{rva} + virtual_size > size_)
      throw std::runtime_error(path + ": a section runs past the file or the image");
    std::memcpy(image_ + rva, file.data() + raw, n);
  }

  // Base relocations: blocks of {page RVA, block size, 16-bit entries}; each
  // HIGHLOW entry names a 32-bit address to move with the base.
  const std::uint32_t delta = base_ - preferred_base_;
  // The relocation table is read from the mapped copy, so its RVA is added to base_.
  const std::uint32_t relocations = get32(file, optional + opt_directories + 8 * base_relocation_directory);
  const std::uint32_t relocations_size = get32(file, optional + opt_directories + 8 * base_relocation_directory + 4);
  for (std::uint32_t block = 0; block < relocations_size;) {
    const std::uint32_t page = u32(base_ + relocations + block), block_size = u32(base_ + relocations + block + 4);
    // A size below 8 cannot hold the block's own header, and 0 would never advance `block`. An odd
    // size would split a 2-byte entry.
    if (block_size < 8 || block_size % 2) throw std::runtime_error(path + ": malformed base relocation block");
    for (std::uint32_t e = 8; e < block_size; e += 2) {
      std::uint16_t entry;
      std::memcpy(&entry, at(base_ + relocations + block + e, 2), 2);
      // ABSOLUTE entries only pad a block and are skipped.
      if (entry >> 12 == relocation_absolute) continue;
      if (entry >> 12 != relocation_highlow) throw std::runtime_error(path + ": unexpected relocation type");
      // The low 12 bits are the offset within the page. For example, page 0x1000 and entry 0x3123
      // give type 3 and the address base + 0x1123.
      const std::uint32_t where = base_ + page + (entry & 0xFFF);
      // The sum wraps modulo 2^32, so a base below the preferred one also works. For example,
      // preferred base 0x10000000 and base 0x00400000 give a delta of 0xF0400000.
      const std::uint32_t moved = u32(where) + delta;
      std::memcpy(at(where, 4), &moved, 4);
    }
    block += block_size;
  }

  // Protection comes after relocation because relocation writes into sections that may end up
  // read-only or executable.
  for (unsigned i = 0; i < sections; ++i) {
    const std::uint32_t h = table + i * section_header_size;
    const std::uint32_t rva = get32(file, h + sec_rva), virtual_size = get32(file, h + sec_virtual_size);
    const std::uint32_t flags = get32(file, h + sec_characteristics);
    const int protection = PROT_READ | (flags & scn_execute ? PROT_EXEC : 0) | (flags & scn_write ? PROT_WRITE : 0);
    if (mprotect(image_ + rva, virtual_size, protection) != 0)
      throw std::runtime_error(path + ": cannot protect a section");
  }
  if (mprotect(image_, headers, PROT_READ) != 0) throw std::runtime_error(path + ": cannot protect the headers");
}

ModuleImage::~ModuleImage() {
  if (image_) munmap(image_, size_);
}

// The subtraction runs only once address >= base_, and the 64-bit sum cannot wrap. For example,
// with size 0x3000, base + 0x2FFE and n = 4 give 0x3002 and throw.
std::uint8_t* ModuleImage::at(std::uint32_t address, std::uint32_t n) const {
  if (address < base_ || std::uint64_t{address - base_} + n > size_)
    throw std::runtime_error("an address outside the module's image");
  return image_ + (address - base_);
}

// memcpy because the word may be unaligned.
std::uint32_t ModuleImage::u32(std::uint32_t address) const {
  std::uint32_t v;
  std::memcpy(&v, at(address, 4), 4);
  return v;
}

// Export directory: name count at 24, then the RVAs of the address table
// (28), the name pointer table (32) and the ordinal table (36).
std::uint32_t ModuleImage::export_address(std::string_view name) const {
  // Reads the headers from the mapped image, which stays readable after the constructor.
  const std::uint32_t coff = u32(base_ + e_lfanew);
  const std::uint32_t directory = u32(base_ + coff + coff_size + opt_directories + 8 * export_directory);
  const std::uint32_t d = base_ + directory;
  const std::uint32_t names = u32(d + 24), functions = u32(d + 28), name_table = u32(d + 32), ordinals = u32(d + 36);
  for (std::uint32_t i = 0; i < names; ++i) {
    // at() checks only the first byte. strnlen then bounds the name by the end of the image.
    const char* text = reinterpret_cast<const char*>(at(base_ + u32(base_ + name_table + 4 * i), 1));
    if (std::string_view(text, strnlen(text, image_ + size_ - reinterpret_cast<const std::uint8_t*>(text))) != name)
      continue;
    std::uint16_t index;
    // The ordinal table runs parallel to the name table and indexes the address table directly.
    std::memcpy(&index, at(base_ + ordinals + 2 * i, 2), 2);
    return base_ + u32(base_ + functions + 4 * index);
  }
  throw std::runtime_error("no export named " + std::string(name));
}

ValueRoutines find_value_routines(const ModuleImage& image) {
  ValueRoutines found;
  // The word at Linkage + 24 is the gauge header's address, already relocated.
  const std::uint32_t header = image.u32(image.export_address("Linkage") + linkage_gauge);
  // The header's element list is an array of element pointers. The walk starts from its first
  // entry.
  std::uint32_t element = image.u32(image.u32(header + header_elements));
  // Each step follows only an element's first child. The depth limit of 8 stops the walk on a
  // cycle or a long chain.
  for (int depth = 0; element != 0 && depth < 8; ++depth) {
    const std::uint32_t resource = image.u32(element + element_resource);
    // An element with either resource number is read as a Needle, whose value routine lies at
    // offset 88 (a 60-byte Element plus a 28-byte Variable).
    if (resource == main_bitmap) found.main = image.u32(element + needle_value_routine);
    if (resource == sub_dial_bitmap) found.sub_dial = image.u32(element + needle_value_routine);
    const std::uint32_t children = image.u32(element + element_children);
    element = children ? image.u32(children) : 0;
  }
  // Both needles must lie on the chain walked above.
  if (!found.main || !found.sub_dial) throw std::runtime_error("the needles' value routines were not found");
  return found;
}

}  // namespace native
