// The import table comes from one declaration per function: the words a
// function takes and removes follow from its declared types, and the
// documentation's table holds each declaration as it is.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "host/winproc/process.h"

namespace {

using winproc::ImportEntry;

// Gives the word the documented table uses for each kind; the trailing "" only covers values
// outside the enum.
std::string kind_name(ImportEntry::Kind k) {
  switch (k) {
    case ImportEntry::Kind::stdcall: return "stdcall";
    case ImportEntry::Kind::cdecl_call: return "cdecl";
    case ImportEntry::Kind::code: return "code";
    case ImportEntry::Kind::data: return "data";
  }
  return "";
}

TEST(Declarations, WordsAndCleanUpFollowTheDeclaredTypes) {
  struct Case {
    const char* dll;
    const char* name;
    std::uint16_t words, cleanup;
  };
  // Words are 32-bit argument words; stdcall removes 4 bytes per word (HeapAlloc: 3 words, 12
  // bytes), cdecl removes none, and atan2's two doubles take 4 words.
  for (const Case& c :
       {Case{"kernel32.dll", "HeapAlloc", 3, 12}, Case{"kernel32.dll", "GetLastError", 0, 0},
        Case{"kernel32.dll", "WideCharToMultiByte", 8, 32}, Case{"msvcrt.dll", "printf", 1, 0},
        Case{"msvcrt.dll", "_snprintf", 3, 0}, Case{"msvcrt.dll", "atan2", 4, 0}, Case{"msvcrt.dll", "memcpy", 3, 0}}) {
    const ImportEntry* e = winproc::find_import(c.dll, c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->args, c.words) << c.name;
    EXPECT_EQ(e->cleanup(), c.cleanup) << c.name;
  }
  // Lookup ignores the case of the DLL name.
  EXPECT_EQ(winproc::find_import("KERNEL32.DLL", "HeapAlloc"), winproc::find_import("kernel32.dll", "HeapAlloc"));
  // A function with no declaration yields nullptr.
  EXPECT_EQ(winproc::find_import("kernel32.dll", "GetTickCount"), nullptr);
}

TEST(Declarations, TheDocumentedTableIsTheDeclaredOne) {
  std::ifstream in(SOURCE_ROOT "/docs/windows_process.md");
  ASSERT_TRUE(in);
  // Captures DLL, function, kind, argument text with optional backticks, and a word count that may
  // be empty.
  const std::regex row(R"(^\| `([a-z0-9.]+)` \| `(\w+)` \| (\w+) \| `?([^`|]*)`? \| (\d*) \| .* \|$)");
  std::map<std::string, std::string> documented;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      documented[m[1].str() + "!" + m[2].str()] = m[3].str() + " " + m[4].str() + " " + m[5].str();
  }
  std::map<std::string, std::string> declared;
  for (const ImportEntry& e : winproc::import_entries()) {
    // Data entries take no words, matching the empty count column the regex allows.
    const std::string words = e.kind == ImportEntry::Kind::data ? "" : std::to_string(e.args);
    declared[std::string(e.dll) + "!" + std::string(e.name)] =
        kind_name(e.kind) + " " + std::string(e.arguments) + " " + words;
  }
  // Comparing whole maps keyed by "dll!name" catches rows missing on either side as well as
  // differing ones.
  EXPECT_EQ(documented, declared);
}

}  // namespace
