// A double as msvcrt.dll's printf writes it, before width and sign flags.
#pragma once
#include <cstdint>
#include <string>

namespace winproc {

struct PrintfFloat {
  bool negative = false;
  std::string body;           // "3.142", "1.#INF", "0x1.8p+0" without its exponent
  std::size_t zero_tail = 0;  // zeros owed after the body (infinities and NaNs only)
  std::string exponent;       // "e+004", "p+0" or empty
};

// `conversion` one of a A e E f g G; `precision` -1 when none was given.
PrintfFloat printf_float(double value, char conversion, std::int64_t precision, bool alternate);

}  // namespace winproc
