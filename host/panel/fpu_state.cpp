/*
 * Keeps a fixed list of named x87 control word and MXCSR pairs, and turns --fpu text into an
 * FpuState. A name is looked up in that list, and text starting with a digit is read as CW[,MXCSR]
 * numbers, named by their own hex spelling. The list is a function-local static, so it is built on
 * first use and each named state keeps one address. windows_fpu_state and the header both depend
 * on the reference being the list's first entry.
 */
#include "host/panel/fpu_state.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace panel {
namespace {

// The x87 words keep Windows' 53-bit precision unless precision is what
// the state is about: each state moves one thing away from the reference.
const std::vector<FpuState>& states() {
  static const std::vector<FpuState> all = {
      {"windows", 0x027F, 0x1F80, "what a Windows thread starts with: 53-bit x87 precision"},
      {"extended", 0x037F, 0x1F80, "64-bit x87 precision, as mingw's start-up code (fninit) leaves it"},
      {"single", 0x007F, 0x1F80, "24-bit x87 precision, as graphics runtimes commonly set it"},
      {"x87-toward-zero", 0x0E7F, 0x1F80, "x87 rounding toward zero"},
      {"sse-toward-zero", 0x027F, 0x7F80, "MXCSR rounding toward zero"},
      {"sse-up", 0x027F, 0x5F80, "MXCSR rounding up"},
      {"sse-down", 0x027F, 0x3F80, "MXCSR rounding down"},
      {"sse-flush", 0x027F, 0x9FC0, "MXCSR flush-to-zero and denormals-are-zero"},
  };
  return all;
}

// Prints at least four lowercase hex digits, so 0x27F becomes "0x027f"; a wider value keeps all
// its digits.
std::string hex4(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

// from_chars accepts no prefix, so "0x"/"0X" is stripped and the radix is switched to 16: "0x1f80"
// is parsed as "1f80" and gives 8064. An empty remainder (plain "0x"), trailing characters ("12a")
// or a value over limit all throw the same message, which names the limit and never the text.
std::uint32_t number(std::string_view text, std::uint32_t limit, std::string_view what) {
  std::string_view digits = text;
  int radix = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2), radix = 16;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > limit)
    throw std::invalid_argument(std::string(what) + " wants a number up to " + hex4(limit) + " (decimal or 0x hex)");
  return value;
}

}  // namespace

std::string FpuState::text() const {
  const std::string words = "x87 " + hex4(x87_control_word) + ", MXCSR " + hex4(mxcsr);
  return about.empty() ? words : name + " (" + words + ")";
}

std::span<const FpuState> named_fpu_states() { return states(); }
const FpuState& windows_fpu_state() { return states().front(); }

std::string fpu_state_names() {
  std::string names;
  for (const FpuState& s : states()) names += (names.empty() ? "" : ", ") + s.name;
  return names;
}

// Names must match exactly. With no comma, substr(0, npos) is the whole text, so all of it is the
// control word and MXCSR keeps its 0x1F80 default: "0x37f" gives x87 0x037f, MXCSR 0x1f80, named
// "0x037f,0x1f80". Text not starting with a digit (such as "-1") is refused with the list of
// names.
FpuState parse_fpu_state(std::string_view text) {
  for (const FpuState& s : states())
    if (text == s.name) return s;
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9'))
    throw std::invalid_argument("--fpu wants one of " + fpu_state_names() + ", or CW[,MXCSR] in numbers");
  const std::size_t comma = text.find(',');
  FpuState state;
  state.x87_control_word =
      static_cast<std::uint16_t>(number(text.substr(0, comma), 0xFFFF, "--fpu's x87 control word"));
  // MXCSR's upper half is reserved: loading a bit there faults.
  if (comma != std::string_view::npos) state.mxcsr = number(text.substr(comma + 1), 0xFFFF, "--fpu's MXCSR");
  // The name is rebuilt from the parsed values, so "895" and "0x37f" both end up named
  // "0x037f,0x1f80". about stays empty, so text() prints only the numbers.
  state.name = hex4(state.x87_control_word) + "," + hex4(state.mxcsr);
  return state;
}

}  // namespace panel
