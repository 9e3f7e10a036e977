// gaugehost read's --raw values in order, one at a time: the command line's
// are parsed before any module code runs, and "-" reads standard input one
// line per value as the values are needed, so that any number of them runs
// in the same memory.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Raw {
  std::string text;
  std::uint64_t bits;
};

class RawValues {
 public:
  // Throws UsageError for a value that is no number, or for "-" twice.
  explicit RawValues(const std::vector<std::string>& given);
  // The next value; nullopt after the last. Throws UsageError for a line
  // of standard input that is no number.
  std::optional<Raw> next();

 private:
  std::optional<Raw> next_line();
  [[noreturn]] static void refuse_long_line(const std::string& start);

  std::vector<Raw> given_;
  std::optional<std::size_t> stdin_at_;
  std::size_t next_ = 0;
};

}  // namespace cli
