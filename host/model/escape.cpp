#include "host/model/escape.h"

#include <cstdint>

namespace model {
namespace {

// Length of the well-formed UTF-8 sequence starting at text[i] (2 to 4
// bytes, no overlong forms, no surrogates), or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b = byte(i);
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// One unit of the escaped text at text[i]: how many bytes it takes and how
// many characters it shows as. Bytes shown as \xHH take one each.
struct Unit {
  std::size_t bytes, shown;
  bool hex;
};

Unit unit_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<std::uint8_t>(text[i]);
  if (c == '\\') return {1, 2, false};
  if (c >= 0x20 && c < 0x7F) return {1, 1, false};
  const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0;
  // U+0080 to U+009F: C2 80 to C2 9F, the C1 controls.
  const bool c1 = n == 2 && c == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0;
  if (n && !c1) return {n, 1, false};
  return {1, 4, true};
}

}  // namespace

std::string escape(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Unit u = unit_at(text, i);
    if (u.hex) {
      const auto c = static_cast<std::uint8_t>(text[i]);
      out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
    } else if (text[i] == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(i, u.bytes));
    }
    i += u.bytes;
  }
  return out;
}

std::string_view clip(std::string_view text, std::size_t limit) {
  std::size_t i = 0, shown = 0;
  while (i < text.size()) {
    const Unit u = unit_at(text, i);
    if (shown + u.shown > limit) break;
    shown += u.shown;
    i += u.bytes;
  }
  return text.substr(0, i);
}

std::string quoted(std::string_view text, std::size_t limit) {
  const std::string_view whole = clip(text, limit);
  if (whole.size() == text.size()) return "\"" + std::string(text) + "\"";
  const std::string_view start = clip(text, limit < 3 ? 0 : limit - 3);
  return "\"" + std::string(start) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace model
