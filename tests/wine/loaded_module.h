// The gauge module as the Windows loader placed it: reads its words and
// names addresses relative to its base, so that reports compare equal at
// any base.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

class LoadedModule {
 public:
  explicit LoadedModule(HMODULE handle);

  std::uint32_t base() const { return base_; }
  bool contains(std::uint32_t address, std::uint32_t length = 1) const;

  // Reads from the image; an address outside it ends the program with a
  // one-line report, because following it could take the process down.
  std::uint32_t word(std::uint32_t address) const;
  std::int32_t signed_word(std::uint32_t address) const;
  std::uint64_t quad(std::uint32_t address) const;
  std::string text(std::uint32_t address) const;
  // "zero", or the first non-zero word's offset from `address`.
  std::string zero_words(std::uint32_t address, std::uint32_t from, std::uint32_t to) const;

  // "code", "data" (writable) or "read-only data", from the section that
  // holds the address; "outside" if none does.
  std::string section_kind(std::uint32_t address) const;

  void name(std::uint32_t address, const std::string& name) { names_[address] = name; }
  bool named(std::uint32_t address) const { return names_.count(address) != 0; }
  // The given name, "0", "module+0x..." inside the image, else the number.
  std::string describe(std::uint32_t address) const;

 private:
  std::uint32_t base_;
  const IMAGE_NT_HEADERS32* headers_;
  std::map<std::uint32_t, std::string> names_;
};

std::string hex(std::uint32_t value);
