// msvcrt's printf family as Wine's msvcrt.dll runs it: a format parsed into
// specs, then each spec formatted. Pure: the argument words and the memory
// that strings and %n live in are reached through the two interfaces below,
// so the process (or a test) decides what a word or an address is.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace winproc {

// One conversion: "%-08.3hd" and the like.
struct PrintfSpec {
  bool left = false, zero = false, alternate = false;
  char16_t sign = 0;  // '+', ' ' or 0
  bool width_star = false, precision_star = false;
  std::int64_t width = 0;
  std::int64_t precision = -1;  // -1: none given
  char16_t length = 0;          // the last of 'h', 'l' and 'L'
  bool int64 = false;           // "ll", "I64" or "j"
  bool wide = false;            // 'w'
  char16_t conversion = 0;      // 0 at the end of the format
};

// Literal text and conversions in order. A conversion msvcrt does not know
// prints nothing and its character starts the next literal text, as Wine's
// msvcrt.dll does ("%y" prints "y").
struct PrintfPiece {
  std::u16string text;  // literal, when spec is empty
  std::optional<PrintfSpec> spec;
};
std::vector<PrintfPiece> parse_printf(std::u16string_view format);

// The arguments, one 32-bit word at a time, in the order the format takes them.
class PrintfArguments {
 public:
  virtual ~PrintfArguments() = default;
  virtual std::uint32_t next_word() = 0;
};

// Where strings and %n's count live.
class PrintfMemory {
 public:
  virtual ~PrintfMemory() = default;
  // At most `limit` characters, fewer when a terminator comes first.
  virtual std::string narrow(std::uint32_t address, std::size_t limit) = 0;
  virtual std::u16string wide(std::uint32_t address, std::size_t limit) = 0;
  virtual void store_count(std::uint32_t address, std::int32_t count) = 0;
};

struct PrintfResult {
  // Code units: bytes for the narrow family, UTF-16 for the wide one.
  std::u16string text;
  // msvcrt's answer is -1 (the text so far kept): a wide string that the
  // narrow family could not convert.
  bool failed = false;
};

// Thrown when the text would pass `limit` code units: a width of 999999999
// and the like, which Windows would try to print.
struct PrintfTooLong : std::length_error {
  using std::length_error::length_error;
};

// `wide_family`: swprintf and friends, whose %s is a wide string.
PrintfResult format_printf(std::u16string_view format, bool wide_family, PrintfArguments& arguments,
                           PrintfMemory& memory, std::size_t limit);

}  // namespace winproc
