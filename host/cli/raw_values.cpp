#include "host/cli/raw_values.h"

#include <cstdio>

#include "host/cli/options.h"
#include "host/model/escape.h"

namespace cli {
namespace {

// A line of standard input longer than this is no raw value (the longest
// plain decimal a double needs is under 800 characters).
constexpr std::size_t max_line = 4096;

}  // namespace

RawValues::RawValues(const std::vector<std::string>& given) {
  for (const std::string& r : given) {
    if (r == "-" && stdin_at_) throw UsageError("--raw - may be given once");
    if (r == "-") stdin_at_ = given_.size();
    given_.push_back({r, r == "-" ? 0 : parse_raw_bits(r, "--raw")});
  }
}

std::optional<Raw> RawValues::next() {
  while (next_ < given_.size()) {
    if (stdin_at_ != next_) return given_[next_++];
    if (std::optional<Raw> line = next_line()) return line;
    ++next_;
  }
  return std::nullopt;
}

// The next line of standard input that is not blank, trimmed; nullopt at
// its end.
std::optional<Raw> RawValues::next_line() {
  std::string line;
  for (int c; (c = getc_unlocked(stdin)) != EOF || !line.empty();) {
    if (c != '\n' && c != EOF) {
      if (line.size() == max_line) refuse_long_line(line);
      line.push_back(static_cast<char>(c));
      continue;
    }
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      std::string text = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      const std::uint64_t bits = parse_raw_bits(text, "--raw");
      return Raw{std::move(text), bits};
    }
    line.clear();
    if (c == EOF) break;
  }
  return std::nullopt;
}

// A line too long to be a value: the rest is read (and dropped) only to
// count it, and the refusal quotes its start, with its length.
void RawValues::refuse_long_line(const std::string& start) {
  std::size_t length = start.size() + 1;  // the byte that overflowed it
  for (int c; (c = getc_unlocked(stdin)) != EOF && c != '\n';) ++length;
  const std::string_view shown = model::clip(start, model::quote_limit - 3);
  throw UsageError("--raw: a line of standard input is longer than " + std::to_string(max_line) + " bytes: \"" +
                   std::string(shown) + "...\" (" + std::to_string(length) + " bytes)");
}

}  // namespace cli
