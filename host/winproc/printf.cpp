// msvcrt's printf formatting over guest memory: the format and every string
// argument are read with bounds, the arguments one word at a time from the
// guest's stack or va_list; the host's own snprintf only ever sees a format
// the host built and a number.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/emu/format.h"
#include "host/winproc/handlers.h"
#include "host/winproc/process.h"

namespace winproc {

namespace {
constexpr std::size_t max_formatted = 1u << 20;
constexpr std::int32_t max_width = 9999;
// A double as msvcrt writes it: three exponent digits, and infinities and
// NaNs as 1.#INF00, 1.#QNAN0 and (the x87's default NaN) -1.#IND00.
std::string float_text(const std::string& flags, std::int32_t width, std::int32_t precision, char c, double v) {
  const bool left = flags.find('-') != std::string::npos, zeros = flags.find('0') != std::string::npos;
  std::string body;
  if (!std::isfinite(v)) {
    body = std::signbit(v)                        ? "-"
           : flags.find('+') != std::string::npos ? "+"
           : flags.find(' ') != std::string::npos ? " "
                                                  : "";
    body += std::isinf(v) ? "1.#INF00" : std::signbit(v) ? "1.#IND00" : "1.#QNAN0";
  } else {
    std::string plain;
    for (char flag : flags)
      if (flag != '-' && flag != '0') plain += flag;
    char text[max_width + 400];
    std::snprintf(text, sizeof text,
                  ("%" + plain + (precision >= 0 ? "." + std::to_string(precision) : "") + c).c_str(), v);
    body = text;
    const std::size_t e = body.find_first_of(c == 'a' || c == 'A' ? "" : "eE");
    if (e != std::string::npos && body.size() - e == 4) body.insert(e + 2, "0");
  }
  if (width <= static_cast<std::int32_t>(body.size())) return body;
  const std::size_t pad = static_cast<std::size_t>(width) - body.size();
  if (left) return body + std::string(pad, ' ');
  if (zeros && std::isfinite(v)) {
    const std::size_t sign = !body.empty() && std::strchr("+- ", body[0]) ? 1 : 0;
    return body.insert(sign, pad, '0');
  }
  return std::string(pad, ' ') + body;
}

}  // namespace

std::string format_guest(Process& p, std::uint32_t format, std::uint32_t args) {
  const std::string f = p.read_string(format, "format");
  std::string out;
  auto next32 = [&] {
    const std::uint32_t v = p.read32(args);
    args += 4;
    return v;
  };
  auto next64 = [&] {
    const std::uint64_t low = next32();
    return low | std::uint64_t{next32()} << 32;
  };
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (out.size() > max_formatted)
      throw Error(error_code::unmapped, "formatted text longer than " + std::to_string(max_formatted) + " bytes");
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    const std::size_t start = i++;
    std::string flags;
    while (i < f.size() && std::strchr("-+ #0", f[i])) flags += f[i++];
    // Longer widths and precisions are cut to four digits: the host's
    // snprintf would otherwise pad for as long as the module asks.
    auto number = [&] {
      if (i < f.size() && f[i] == '*') {
        ++i;
        return std::clamp(static_cast<std::int32_t>(next32()), -max_width, max_width);
      }
      std::int32_t n = -1;
      for (int digits = 0; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i)
        if (digits++ < 4) n = std::max(n, 0) * 10 + (f[i] - '0');
      return n;
    };
    std::int32_t width = number(), precision = -1;
    if (width < -1) {  // a negative width from '*' means left-justified
      flags += '-';
      width = -width;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      precision = std::max(number(), 0);
    }
    std::string spec = "%" + flags + (width >= 0 ? std::to_string(width) : "") +
                       (precision >= 0 ? "." + std::to_string(precision) : "");
    int longs = 0;
    bool wide = false;
    for (; i < f.size(); ++i) {
      if (f[i] == 'l') {
        ++longs;
        wide = true;
      } else if (f[i] == 'L' || f[i] == 'q' || (f[i] == 'I' && f.compare(i, 3, "I64") == 0)) {
        longs = 2;
        if (f[i] == 'I') i += 2;
      } else if (f[i] == 'h' || f[i] == 'w' || f[i] == 'z' || f[i] == 't' || f[i] == 'j') {
        wide = f[i] == 'w';
        if (f[i] == 'j') longs = 2;
      } else {
        break;
      }
    }
    if (i >= f.size()) {
      out += f.substr(start);
      break;
    }
    const char c = f[i];
    char text[max_width + 400];
    switch (c) {
      case '%': out += '%'; break;
      case 'd':
      case 'i':
        if (longs >= 2)
          std::snprintf(text, sizeof text, (spec + "lld").c_str(), static_cast<long long>(next64()));
        else
          std::snprintf(text, sizeof text, (spec + "d").c_str(), static_cast<std::int32_t>(next32()));
        out += text;
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (longs >= 2)
          std::snprintf(text, sizeof text, (spec + "ll" + c).c_str(), static_cast<unsigned long long>(next64()));
        else
          std::snprintf(text, sizeof text, (spec + c).c_str(), next32());
        out += text;
        break;
      case 'p':
        std::snprintf(text, sizeof text, "%08X", next32());
        out += text;
        break;
      case 'c':
      case 'C': {
        const std::uint32_t ch = next32();
        std::snprintf(text, sizeof text, (spec + "c").c_str(), (wide && ch > 0xFF) ? '?' : static_cast<int>(ch & 0xFF));
        out += text;
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const std::uint64_t bits = next64();
        double v;
        std::memcpy(&v, &bits, 8);
        out += float_text(flags, width, precision, c, v);
        break;
      }
      case 's':
      case 'S': {
        const std::uint32_t at = next32();
        std::string s;
        if (!at) {
          s = "(null)";
        } else if (wide || c == 'S') {
          for (char16_t w : p.read_wide(at, "string argument")) s += w < 0x100 ? static_cast<char>(w) : '?';
        } else {
          s = p.read_string(at, "string argument");
        }
        // Width and precision applied by the host's snprintf over the host's copy.
        std::vector<char> buffer(s.size() + max_width + 2);
        std::snprintf(buffer.data(), buffer.size(), (spec + "s").c_str(), s.c_str());
        out += buffer.data();
        break;
      }
      case 'n': throw Error(error_code::import_call, "the format asks to write through %n, which this host refuses");
      default: out += f.substr(start, i - start + 1); break;
    }
  }
  p.charge(out.size() / 4);
  return out;
}

}  // namespace winproc
