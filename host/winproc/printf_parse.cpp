// A printf format read into pieces the way Wine's msvcrt.dll reads it.
#include <algorithm>

#include "host/winproc/printf_engine.h"

namespace winproc {

namespace {

bool is_integer_conversion(char16_t c) {
  return c && std::u16string_view(u"diouxX").find(c) != std::u16string_view::npos;
}

// Digits past what any limit allows are kept from overflowing.
std::int64_t read_number(std::u16string_view f, std::size_t& i) {
  std::int64_t n = 0;
  // Each step is clamped to 2^40, so even "99999999999999999999" stays near 1.1e12 and n * 10
  // never comes near int64 overflow.
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) n = std::min<std::int64_t>(n * 10 + (f[i] - '0'), 1ll << 40);
  return n;
}

}  // namespace

std::vector<PrintfPiece> parse_printf(std::u16string_view f) {
  std::vector<PrintfPiece> pieces;
  std::size_t i = 0;
  while (i < f.size()) {
    // find gives npos when no '%' remains, and min turns that into f.size(), so the rest becomes
    // one literal piece and the loop stops at the next check.
    const std::size_t percent = std::min(f.find(u'%', i), f.size());
    if (percent > i) pieces.push_back({std::u16string(f.substr(i, percent - i)), std::nullopt});
    if (percent == f.size()) break;
    i = percent + 1;
    // "%%" becomes a literal "%" piece, not a conversion.
    if (i < f.size() && f[i] == '%') {
      pieces.push_back({u"%", std::nullopt});
      ++i;
      continue;
    }
    PrintfSpec s;
    for (; i < f.size(); ++i) {
      if (f[i] == '+' || f[i] == ' ') {
        // Once '+' is seen, a later ' ' cannot replace it, so "% +d" and "%+ d" both give '+'.
        if (s.sign != '+') s.sign = f[i];
      } else if (f[i] == '-') {
        s.left = true;
      } else if (f[i] == '0') {
        s.zero = true;
      } else if (f[i] == '#') {
        s.alternate = true;
      } else {
        break;
      }
    }
    if (i < f.size() && f[i] == '*') {
      s.width_star = true;
      ++i;
    } else {
      s.width = read_number(f, i);
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A '.' with no digits after it still sets precision 0, as in "%.f".
      s.precision = 0;
      if (i < f.size() && f[i] == '*') {
        s.precision_star = true;
        ++i;
      } else {
        s.precision = read_number(f, i);
      }
    }
    // Lookahead past the end reads 0, so tests for "ll" or "I64" at the end of the format never
    // index out of range.
    auto at = [&](std::size_t k) -> char16_t { return i + k < f.size() ? f[i + k] : 0; };
    while (i < f.size()) {
      // "ll" must be tested before a single 'l', or it would be read as two 'l' lengths.
      if (at(0) == 'l' && at(1) == 'l') {
        s.int64 = true;
        i += 2;
      } else if (at(0) == 'h' || at(0) == 'l' || at(0) == 'L') {
        s.length = at(0);
        ++i;
      } else if (at(0) == 'I' && at(1) == '6' && at(2) == '4') {
        s.int64 = true;
        i += 3;
      } else if (at(0) == 'I' && at(1) == '3' && at(2) == '2') {
        i += 3;
      } else if ((at(0) == 'I' || at(0) == 'z' || at(0) == 't') && is_integer_conversion(at(1))) {
        ++i;  // the native size: 32 bits
      } else if (at(0) == 'j') {
        s.int64 = true;
        ++i;
      } else if (at(0) == 'w') {
        s.wide = true;
        ++i;
      } else if (at(0) == 'F' || at(0) == 'N') {
        ++i;  // far and near pointers of 16-bit days
      } else {
        break;
      }
    }
    // At the end of the format this is 0, i stays at f.size(), and the outer loop ends.
    s.conversion = at(0);
    // An unknown conversion still yields a spec, but i is left on its character, so "%y" gives a
    // spec with conversion 'y' and then a literal "y".
    pieces.push_back({u"", s});
    // A known conversion is done with; an unknown one's character is text.
    if (s.conversion && std::u16string_view(u"diouxXaAeEfgGsScCpn").find(s.conversion) != std::u16string_view::npos)
      ++i;
  }
  return pieces;
}

}  // namespace winproc
