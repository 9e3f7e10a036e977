// DOS stub, PE signature, file and optional headers, and the section table.
#include <cstring>

#include "host/pe/hex.h"
#include "host/pe/image_impl.h"

namespace pe {
namespace {

// These are the i386 machine value, the PE32 optional-header magic and the EXECUTABLE_IMAGE and
// DLL characteristic bits.
constexpr std::uint16_t machine_i386 = 0x14c;
constexpr std::uint16_t magic_pe32 = 0x10b;
constexpr std::uint16_t file_executable = 0x0002, file_dll = 0x2000;
constexpr std::uint32_t file_header_size = 20, section_header_size = 40;
// Optional header up to and including NumberOfRvaAndSizes.
constexpr std::uint32_t optional_fixed_size = 96;

// Reads little-endian values from the file bytes by reference. u16, u32 and at do not check
// bounds, so callers call need first, and the vector must outlive the reader.
class FileReader {
 public:
  explicit FileReader(const std::vector<std::uint8_t>& f) : f_(f) {}
  std::uint64_t size() const { return f_.size(); }
  // Throws when [offset, offset + n) is not inside the file.
  void need(std::uint64_t offset, std::uint64_t n, const std::string& what) const {
    // Offsets and lengths are 64-bit, so adding two 32-bit values here cannot wrap.
    if (offset + n > f_.size())
      throw Error("truncated: " + what + " ends at " + hex(offset + n) + ", file is " + hex(f_.size()) + " bytes");
  }
  std::uint16_t u16(std::uint64_t o) const { return static_cast<std::uint16_t>(f_[o] | f_[o + 1] << 8); }
  std::uint32_t u32(std::uint64_t o) const {
    return f_[o] | f_[o + 1] << 8 | f_[o + 2] << 16 | static_cast<std::uint32_t>(f_[o + 3]) << 24;
  }
  const std::uint8_t* at(std::uint64_t o) const { return f_.data() + o; }

 private:
  const std::vector<std::uint8_t>& f_;
};

std::string section_label(std::size_t index, const std::string& name) {
  return "section " + std::to_string(index + 1) + " (" + name + ")";
}

}  // namespace

void parse_headers(ImageData& img) {
  const FileReader f(img.file);
  // The signature is checked before the 64-byte DOS header, so a short non-MZ file reports the
  // signature, not truncation.
  if (f.size() < 2 || f.at(0)[0] != 'M' || f.at(0)[1] != 'Z')
    throw Error("not an MZ file: no MZ signature at offset 0");
  f.need(0, 0x40, "DOS header");
  const std::uint64_t pe = f.u32(0x3c);
  // e_lfanew may be any 32-bit value, so pe is 64-bit. A value of 0x80 needs 0x98 bytes: the
  // 4-byte signature plus the 20-byte file header.
  if (pe + 4 + file_header_size > f.size())
    throw Error("e_lfanew " + hex(pe) + " points past the file end: PE headers need " + hex(pe + 4 + file_header_size) +
                ", file is " + hex(f.size()) + " bytes");
  if (std::memcmp(f.at(pe), "PE\0\0", 4) != 0) throw Error("not a PE file: no PE signature at offset " + hex(pe));

  const std::uint64_t fh = pe + 4;
  const std::uint16_t machine = f.u16(fh);
  if (machine != machine_i386) throw Error("not an i386 image: machine " + hex(machine) + " at offset " + hex(fh));
  // NumberOfSections is at offset 2 of the file header, SizeOfOptionalHeader at 16 and
  // Characteristics at 18.
  const std::uint32_t section_count = f.u16(fh + 2);
  const std::uint32_t optional_size = f.u16(fh + 16);
  img.characteristics = f.u16(fh + 18);
  // Both bits must be set; a plain executable or a bare DLL flag is refused.
  if ((img.characteristics & (file_executable | file_dll)) != (file_executable | file_dll))
    throw Error("not a DLL: file characteristics " + hex(img.characteristics) + " at offset " + hex(fh + 18) +
                " lack EXECUTABLE_IMAGE|DLL (0x2002)");

  const std::uint64_t oh = fh + file_header_size;
  if (optional_size < optional_fixed_size)
    throw Error("optional header too small: " + hex(optional_size) + " bytes, PE32 needs at least " +
                hex(optional_fixed_size));
  f.need(oh, optional_size, "optional header");
  const std::uint16_t magic = f.u16(oh);
  if (magic != magic_pe32) throw Error("not PE32: optional header magic " + hex(magic) + " at offset " + hex(oh));
  // PE32 optional-header offsets: AddressOfEntryPoint 16, ImageBase 28, SizeOfImage 56,
  // SizeOfHeaders 60, DllCharacteristics 70 and NumberOfRvaAndSizes 92.
  img.entry_rva = f.u32(oh + 16);
  img.preferred_base = f.u32(oh + 28);
  img.image_size = f.u32(oh + 56);
  img.size_of_headers = f.u32(oh + 60);
  img.dll_characteristics = f.u16(oh + 70);
  // Counts above 16 are clamped, so extra directories are never read. Sixteen directories need 96
  // + 128 = 224 bytes of optional header.
  const std::uint32_t directory_count = std::min<std::uint32_t>(f.u32(oh + 92), 16);
  if (optional_fixed_size + 8 * directory_count > optional_size)
    throw Error("optional header too small: " + hex(optional_size) + " bytes cannot hold " +
                std::to_string(directory_count) + " data directories");
  for (std::uint32_t i = 0; i < directory_count; ++i)
    img.directories[i] = {f.u32(oh + optional_fixed_size + 8 * i), f.u32(oh + optional_fixed_size + 8 * i + 4)};

  // The size is checked here, after the directories are read but before sections are measured
  // against it.
  if (img.image_size == 0 || img.image_size > max_image_size)
    throw Error("SizeOfImage " + hex(img.image_size) + " is outside 1.." + hex(max_image_size));
  if (img.size_of_headers > img.image_size)
    throw Error("SizeOfHeaders " + hex(img.size_of_headers) + " exceeds SizeOfImage " + hex(img.image_size));
  if (img.entry_rva >= img.image_size)
    throw Error("entry point RVA " + hex(img.entry_rva) + " is outside the image (SizeOfImage " + hex(img.image_size) +
                ")");

  if (section_count > max_sections)
    throw Error("too many sections: " + std::to_string(section_count) + " (at most " + std::to_string(max_sections) +
                ")");
  // The section table starts where SizeOfOptionalHeader says the optional header ends, not after
  // its fixed part.
  const std::uint64_t table = oh + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t sh = table + std::uint64_t{section_header_size} * i;
    f.need(sh, section_header_size, "section header " + std::to_string(i + 1));
    // Every section header must also lie within SizeOfHeaders.
    if (sh + section_header_size > img.size_of_headers)
      throw Error("section header " + std::to_string(i + 1) + " ends at " + hex(sh + section_header_size) +
                  ", past SizeOfHeaders " + hex(img.size_of_headers));
    Section s;
    // Names fill up to 8 bytes and need no terminating NUL.
    s.name.assign(reinterpret_cast<const char*>(f.at(sh)), strnlen(reinterpret_cast<const char*>(f.at(sh)), 8));
    s.virtual_size = f.u32(sh + 8);
    s.rva = f.u32(sh + 12);
    s.raw_size = f.u32(sh + 16);
    s.raw_offset = f.u32(sh + 20);
    s.characteristics = f.u32(sh + 36);
    img.sections.push_back(std::move(s));
  }

  std::uint64_t previous_end = img.size_of_headers;
  for (std::size_t i = 0; i < img.sections.size(); ++i) {
    const Section& s = img.sections[i];
    const std::string label = section_label(i, s.name);
    // A section with no raw data needs no file bytes.
    if (s.raw_size && std::uint64_t{s.raw_offset} + s.raw_size > f.size())
      throw Error("truncated: " + label + " raw data " + hex(s.raw_offset) + "+" + hex(s.raw_size) + " ends at " +
                  hex(std::uint64_t{s.raw_offset} + s.raw_size) + ", file is " + hex(f.size()) + " bytes");
    // The end is computed in 64 bits from the section's virtual extent, so a large RVA cannot wrap
    // past SizeOfImage.
    const std::uint64_t end = std::uint64_t{s.rva} + virtual_extent(s);
    if (end > img.image_size)
      throw Error(label + " virtual range " + hex(s.rva) + ".." + hex(end) + " runs past SizeOfImage " +
                  hex(img.image_size));
    // Sections must come in ascending RVA order without overlap, and the first must start at or
    // after SizeOfHeaders.
    if (s.rva < previous_end)
      throw Error(label + " at RVA " + hex(s.rva) + " overlaps " + (i ? "the previous section" : "the headers") +
                  " (ending at " + hex(previous_end) + ")");
    previous_end = end;
  }
  // Checked after the table so that a cut-off table is reported as such.
  if (img.size_of_headers > f.size())
    throw Error("truncated: SizeOfHeaders " + hex(img.size_of_headers) + " runs past the file end " + hex(f.size()));
}

DataDirectory checked_directory(const ImageData& img, Directory which, const char* what) {
  const DataDirectory d = img.directories[which];
  // The end is summed in 64 bits, so an RVA near 2^32 cannot wrap back inside the image.
  if (d.present() && std::uint64_t{d.rva} + d.size > img.image_size)
    throw Error(std::string(what) + " directory at RVA " + hex(d.rva) + " size " + hex(d.size) +
                " runs past SizeOfImage " + hex(img.image_size));
  return d;
}

}  // namespace pe
