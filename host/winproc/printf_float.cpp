// Doubles as Wine's msvcrt.dll prints them: the exact decimal value rounded
// once, ties away from zero (glibc rounds to even, so its exact digits are
// taken unrounded and rounded here), three exponent digits, and infinities
// and NaNs as "1.#INF", "1.#QNAN" and "1.#IND" rounded like digits.
#include "host/winproc/printf_float.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace winproc {

namespace {

// value = 0.d0 d1 d2 ... x 10^(point), digits without trailing zeros; empty for 0.
struct Decimal {
  std::string digits;
  std::int64_t point = 0;
};

// glibc prints a double's exact decimal expansion (at most 767 significant
// digits) given the precision to hold it.
Decimal exact(double v) {
  static char text[1200];
  std::snprintf(text, sizeof text, "%.800e", std::fabs(v));
  Decimal d;
  const char* e = std::strchr(text, 'e');
  for (const char* c = text; c < e; ++c)
    if (*c != '.') d.digits += *c;
  d.point = std::atoll(e + 1) + 1;
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  return d;
}

// Keeps `n` significant digits, ties away from zero.
Decimal round_to(Decimal d, std::int64_t n) {
  if (d.digits.empty() || n >= static_cast<std::int64_t>(d.digits.size())) return d;
  if (n < 0) return {};
  const bool up = d.digits[n] >= '5';
  d.digits.resize(n);
  if (up) {
    std::int64_t k = n - 1;
    for (; k >= 0 && d.digits[k] == '9'; --k) d.digits[k] = '0';
    if (k >= 0) {
      ++d.digits[k];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    }
  }
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  return d;
}

// The digit worth 10^k.
char digit_at(const Decimal& d, std::int64_t k) {
  const std::int64_t i = d.point - 1 - k;
  return i >= 0 && i < static_cast<std::int64_t>(d.digits.size()) ? d.digits[i] : '0';
}

// A precision below -1 (from '*') rounds the integer part as measured
// under Wine: at 10^-precision, or at the units below 1, and the integer
// part at least -precision - 1 wide, blanks where no digit stood.
std::string fixed(const Decimal& exact_value, std::int64_t precision, bool alternate, bool blanks = true) {
  const std::int64_t at = precision < -1 && exact_value.point <= 0 ? 0 : precision;
  const Decimal d = round_to(exact_value, exact_value.point + at);
  std::string out;
  const std::int64_t digits = std::max({d.point, exact_value.point, std::int64_t{1}});
  for (std::int64_t k = blanks ? std::max(digits, -precision - 1) - 1 : 0; k >= digits; --k) out += ' ';
  for (std::int64_t k = digits - 1; k >= 0; --k) out += digit_at(d, k);
  if (precision != 0 || alternate) out += '.';
  for (std::int64_t k = -1; k >= -precision; --k) out += digit_at(d, k);
  return out;
}

std::string exponent_text(char e, std::int64_t x) {
  std::string digits = std::to_string(std::llabs(x));
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string{e, x < 0 ? '-' : '+'} + digits;
}

// d.ddd and the exponent, of `precision` digits after the point.
std::pair<std::string, std::int64_t> scientific(const Decimal& exact_value, std::int64_t precision, bool alternate) {
  const Decimal d = round_to(exact_value, precision + 1);
  const std::int64_t x = d.digits.empty() ? 0 : d.point - 1;
  std::string out(1, digit_at(d, x));
  if (precision != 0 || alternate) out += '.';
  for (std::int64_t k = 1; k <= precision; ++k) out += digit_at(d, x - k);
  return {out, x};
}

void strip_zeros(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
}

PrintfFloat special(double v, char c, std::int64_t precision) {
  PrintfFloat f;
  const std::string name = std::isinf(v) ? "#INF" : std::signbit(v) ? "#IND" : "#QNAN";
  f.negative = std::signbit(v);
  const char lower = static_cast<char>(c | 0x20);
  std::int64_t keep = precision < 0 ? (lower == 'a' ? 13 : 6) : precision;
  // %g keeps one digit fewer, and all of the name at precision 0.
  if (lower == 'g') keep = keep == 0 ? static_cast<std::int64_t>(name.size()) : keep - 1;
  std::string frac = name.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(keep, name.size())));
  if (keep < static_cast<std::int64_t>(name.size()) && keep > 0 && name[keep] >= '5') ++frac.back();
  // '#' changes nothing here.
  f.body = std::string(lower == 'a' ? (c == 'A' ? "0X" : "0x") : "") + "1" + (keep > 0 ? "." : "") + frac;
  if (keep > static_cast<std::int64_t>(name.size()) && lower != 'g') f.zero_tail = keep - name.size();
  if (lower == 'e') f.exponent = exponent_text(c, 0);
  if (lower == 'a') f.exponent = c == 'A' ? "P+0" : "p+0";
  return f;
}

PrintfFloat hex_float(double v, char c, std::int64_t precision, bool alternate) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  std::uint64_t mantissa = bits & ((1ull << 52) - 1);
  int lead = biased ? 1 : 0;
  const int exponent = !biased && !mantissa ? 0 : biased ? biased - 1023 : -1022;
  std::int64_t digits = precision < 0 ? 13 : precision;
  if (digits < 13) {
    const int dropped = static_cast<int>(52 - 4 * digits);
    const bool up = (mantissa >> (dropped - 4) & 0xF) >= 8;
    mantissa >>= dropped;
    if (up && ++mantissa >> (4 * digits)) {
      mantissa = 0;
      ++lead;
    }
  }
  const char* hex = c == 'A' ? "0123456789ABCDEF" : "0123456789abcdef";
  PrintfFloat f;
  f.negative = std::signbit(v);
  f.body = std::string(c == 'A' ? "0X" : "0x") + hex[lead];
  if (digits > 0 || alternate) f.body += '.';
  for (std::int64_t k = 0; k < std::min<std::int64_t>(digits, 13); ++k)
    f.body += hex[mantissa >> (4 * (std::min<std::int64_t>(digits, 13) - 1 - k)) & 0xF];
  if (digits > 13) f.body.append(static_cast<std::size_t>(digits - 13), '0');
  f.exponent = std::string(1, c == 'A' ? 'P' : 'p') + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  return f;
}

}  // namespace

PrintfFloat printf_float(double v, char c, std::int64_t precision, bool alternate) {
  if (!std::isfinite(v)) return special(v, c, precision);
  const char lower = static_cast<char>(c | 0x20);
  if (lower == 'a') return hex_float(v, c, precision, alternate);
  PrintfFloat f;
  f.negative = std::signbit(v);
  const Decimal d = exact(v);
  if (precision == -1) precision = 6;
  if (lower == 'f') {
    f.body = fixed(d, precision, alternate);
  } else if (lower == 'e') {
    auto [body, x] = scientific(d, precision, alternate);
    f.body = body;
    f.exponent = exponent_text(c, x);
  } else {
    const std::int64_t p = precision == 0 ? 1 : precision;
    const Decimal r = round_to(d, p);
    const std::int64_t x = r.digits.empty() ? 0 : r.point - 1;
    // A negative precision (from '*') takes the fixed form.
    if (p > 0 && (x < -4 || x >= p)) {
      auto [body, e] = scientific(d, p - 1, alternate);
      f.body = body;
      f.exponent = exponent_text(c == 'G' ? 'E' : 'e', e);
    } else {
      f.body = fixed(d, p - 1 - x, alternate, false);
    }
    if (!alternate && p > 0) strip_zeros(f.body);
  }
  return f;
}

}  // namespace winproc
