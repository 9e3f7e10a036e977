/*
 * Reads a module mapped into this process by its addresses, with every read bounded by the image
 * size from the PE optional header. word is the checked read that signed_word, quad and zero_words
 * build on. It ends the process with code 3 rather than read outside the image, while text stops
 * at the image end instead. section_kind and describe turn an address into printable form: the
 * kind of section that holds it, or a name from names_, or else an offset from the base.
 */
#include "loaded_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

LoadedModule::LoadedModule(HMODULE handle)
    : base_(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle))) {
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(handle);
  headers_ = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(handle) + dos->e_lfanew);
}

bool LoadedModule::contains(std::uint32_t address, std::uint32_t length) const {
  // The end is summed in 64 bits, so an address near 4 GiB plus a length cannot wrap round below
  // the image end.
  std::uint64_t end = std::uint64_t{address} + length;
  return address >= base_ && end <= std::uint64_t{base_} + headers_->OptionalHeader.SizeOfImage;
}

std::uint32_t LoadedModule::word(std::uint32_t address) const {
  std::uint32_t value = 0;
  if (!contains(address, 4)) {
    std::printf("read outside the module at %s\n", describe(address).c_str());
    std::exit(3);
  }
  std::memcpy(&value, reinterpret_cast<const void*>(address), 4);
  return value;
}

std::int32_t LoadedModule::signed_word(std::uint32_t address) const { return static_cast<std::int32_t>(word(address)); }

std::uint64_t LoadedModule::quad(std::uint32_t address) const {
  // The lower half is read at the address and the upper half four bytes on.
  return word(address) | std::uint64_t{word(address + 4)} << 32;
}

std::string LoadedModule::text(std::uint32_t address) const {
  std::string result;
  for (std::uint32_t at = address; contains(at); ++at) {
    char c = *reinterpret_cast<const char*>(at);
    if (c == 0) return result;
    result += c;
  }
  return result + "(unterminated)";
}

std::string LoadedModule::zero_words(std::uint32_t address, std::uint32_t from, std::uint32_t to) const {
  for (std::uint32_t offset = from; offset < to; offset += 4)
    if (word(address + offset) != 0) return "non-zero at +" + std::to_string(offset);
  return "zero";
}

std::string LoadedModule::section_kind(std::uint32_t address) const {
  if (!contains(address)) return "outside";
  std::uint32_t rva = address - base_;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers_);
  for (unsigned i = 0; i < headers_->FileHeader.NumberOfSections; ++i, ++section) {
    // When VirtualSize is zero, the raw data size serves as the section's extent.
    std::uint32_t size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
    if (rva < section->VirtualAddress || rva >= section->VirtualAddress + size) continue;
    // Execute is tested first, so a writable code section still counts as code.
    if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) return "code";
    if (section->Characteristics & IMAGE_SCN_MEM_WRITE) return "data";
    return "read-only data";
  }
  // Inside the image but in no section's extent, as the PE headers are.
  return "headers";
}

std::string LoadedModule::describe(std::uint32_t address) const {
  // A registered name takes precedence, even for zero or an address outside the module.
  if (auto it = names_.find(address); it != names_.end()) return it->second;
  if (address == 0) return "0";
  if (contains(address)) return "module+" + hex(address - base_);
  return "outside " + hex(address);
}
