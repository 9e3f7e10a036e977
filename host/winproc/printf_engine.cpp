// Each parsed spec formatted as Wine's msvcrt.dll formats it: integers,
// characters, strings, pointers, doubles and %n, with msvcrt's padding
// (zeros pad strings too, the precision of %p cuts its text).
#include "host/winproc/printf_engine.h"

#include <cstring>

#include "host/winproc/printf_float.h"

namespace winproc {

namespace {

// Collects the formatted text and throws PrintfTooLong before any put would take it past the
// limit, so text never holds more than limit characters.
class Writer {
 public:
  Writer(std::size_t limit) : limit_(limit) {}
  void put(std::u16string_view s) {
    room(s.size());
    text += s;
  }
  void put(std::size_t n, char16_t c) {
    room(n);
    text.append(n, c);
  }
  std::u16string text;

 private:
  void room(std::size_t n) {
    // Testing n first keeps limit_ - n from wrapping. With limit 10 and 8 characters held, a put
    // of 3 fails because 8 > 7.
    if (n > limit_ || text.size() > limit_ - n)
      throw PrintfTooLong("formatted text longer than " + std::to_string(limit_) + " characters");
  }
  std::size_t limit_;
};

// Each byte becomes the code unit of the same value.
std::u16string widen(std::string_view s) {
  std::u16string out;
  for (unsigned char c : s) out += c;
  return out;
}

// Wine's pf_fill around a converted text of `length` characters; the sign
// shows for signed and floating conversions only.
void output(Writer& w, const PrintfSpec& s, char16_t sign, std::u16string_view body, std::u16string_view tail = {}) {
  // Other conversions drop the sign, so %+u prints no plus.
  if (std::u16string_view(u"diaeEfgG").find(s.conversion) == std::u16string_view::npos) sign = 0;
  // The sign takes one place of the width. For %+05d of 42, width is 4 and length 2, and it prints
  // "+0042"; %+5d prints "  +42".
  std::int64_t width = s.width - (sign ? 1 : 0);
  const std::int64_t length = static_cast<std::int64_t>(body.size() + tail.size());
  if (sign && s.zero) w.put(1, sign);
  if (!s.left && width > length) w.put(static_cast<std::size_t>(width - length), s.zero ? '0' : ' ');
  if (sign && !s.zero) w.put(1, sign);
  w.put(body);
  w.put(tail);
  // Left-justified fields pad with spaces after the text, zero flag or not.
  if (s.left && width > length) w.put(static_cast<std::size_t>(width - length), ' ');
}

std::u16string integer_text(PrintfSpec& s, std::uint64_t x, char16_t& sign) {
  const unsigned base = s.conversion == 'o' ? 8 : s.conversion == 'x' || s.conversion == 'X' ? 16 : 10;
  const char* digits = s.conversion == 'X' ? "0123456789ABCDEFX" : "0123456789abcdefx";
  // Only d and i read the top bit as a sign. Negating in unsigned arithmetic leaves the most
  // negative value as its magnitude, 2^63.
  if ((s.conversion == 'd' || s.conversion == 'i') && static_cast<std::int64_t>(x) < 0) {
    x = 0 - x;
    sign = '-';
  }
  std::u16string out;  // reversed
  bool alternate = s.alternate;
  // Zero prints no digit under precision 0 and takes no alternate prefix.
  if (x == 0) {
    alternate = false;
    if (s.precision) out += '0';
  }
  for (; x; x /= base) out += digits[x % base];
  // The precision is a minimum digit count, so %.5d of 42 gives "00042".
  if (s.precision > static_cast<std::int64_t>(out.size())) out.append(s.precision - out.size(), '0');
  // Digits are pushed least significant first, so the prefix goes in as 'x' then '0' and reads
  // "0x" once reversed.
  if (alternate && base == 16) out += {static_cast<char16_t>(digits[16]), '0'};
  // Octal's '#' adds a leading zero only when the digits do not already start with one.
  if (alternate && base == 8 && out.back() != '0') out += '0';
  return {out.rbegin(), out.rend()};
}

// Walks the parsed pieces in order, taking argument words as it goes: a starred width first, then
// a starred precision, then the conversion's own words.
class Formatter {
 public:
  Formatter(bool wide_family, PrintfArguments& a, PrintfMemory& m, std::size_t limit)
      : wide_(wide_family), args_(a), memory_(m), w_(limit) {}

  PrintfResult run(const std::vector<PrintfPiece>& pieces) {
    for (const PrintfPiece& piece : pieces) {
      if (!piece.spec) {
        w_.put(piece.text);
        continue;
      }
      PrintfSpec s = *piece.spec;
      if (s.width_star) {
        s.width = static_cast<std::int32_t>(args_.next_word());
        // A negative starred width means left-justify with its magnitude, so -6 gives a left field
        // of 6.
        if (s.width < 0) {
          s.left = true;
          s.width = -s.width;
        }
      }
      if (s.precision_star) s.precision = static_cast<std::int32_t>(args_.next_word());
      // A failed conversion ends formatting, and the text so far is answered with failed set.
      if (!convert(s)) return {std::move(w_.text), true};
    }
    return {std::move(w_.text), false};
  }

 private:
  // Whether the conversion's string argument is wide: 'l' and 'w' say so, 'h'
  // says narrow, else %s is the family's own kind and %S the other.
  bool wide_argument(const PrintfSpec& s) const {
    if (s.wide || s.length == 'l') return true;
    if (s.length == 'h') return false;
    const bool upper = s.conversion == 'S' || s.conversion == 'C';
    // This makes %S wide in the narrow family and %s wide in the wide family.
    return upper != wide_;
  }

  // A string for the family's output: the narrow family cannot print a
  // wide character past 0xFF (the C locale).
  std::optional<std::u16string> own(std::u16string text) const {
    if (!wide_)
      for (char16_t c : text)
        if (c > 0xFF) return std::nullopt;
    return text;
  }

  bool convert(PrintfSpec& s) {
    switch (s.conversion) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': return integer(s);
      case 'c':
      case 'C': {
        const std::uint32_t word = args_.next_word();
        const bool wide = wide_argument(s);
        const auto text = own(std::u16string(1, static_cast<char16_t>(wide ? word & 0xFFFF : word & 0xFF)));
        // Precision 0 prints no character but still pads. A character the family cannot print
        // produces nothing, padding included.
        if (text) output(w_, s, 0, text->substr(0, s.precision >= 0 ? s.precision : 1));
        return true;  // msvcrt ignores a character it cannot convert
      }
      case 's':
      case 'S': {
        const std::uint32_t at = args_.next_word();
        // A null pointer prints "(null)", cut by the precision like any string. Precision 0 reads
        // no guest memory.
        std::u16string text = u"(null)";
        const std::size_t most = s.precision >= 0 ? static_cast<std::size_t>(s.precision) : SIZE_MAX;
        if (at) text = most == 0 ? u"" : wide_argument(s) ? memory_.wide(at, most) : widen(memory_.narrow(at, most));
        const auto converted = own(text.substr(0, most));
        if (!converted) return false;
        output(w_, s, 0, *converted);
        return true;
      }
      case 'p': {
        // %p prints the word as eight uppercase hex digits, so 0x1234 becomes "00001234", and '#'
        // adds "0X". The zero flag is dropped, and a precision cuts the text, so %.4p gives
        // "0000".
        PrintfSpec p = s;
        p.conversion = 'X';
        p.precision = 8;
        char16_t sign = 0;
        const std::u16string text = integer_text(p, args_.next_word(), sign);
        s.zero = false;
        output(w_, s, 0, std::u16string_view(text).substr(0, s.precision >= 0 ? s.precision : text.size()));
        return true;
      }
      // %n stores the count of characters produced so far, consuming one word and printing
      // nothing.
      case 'n': memory_.store_count(args_.next_word(), static_cast<std::int32_t>(w_.text.size())); return true;
      case 'a':
      case 'A':
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': return floating(s);
      // An unknown conversion consumes no argument word.
      default: return true;  // nothing printed; the character follows as text
    }
  }

  bool integer(PrintfSpec& s) {
    // Each integer takes one 32-bit word, and an I64 takes two, low word first.
    std::uint64_t x = args_.next_word();
    const bool is_signed = s.conversion == 'd' || s.conversion == 'i';
    if (s.int64) {
      x |= std::uint64_t{args_.next_word()} << 32;
    } else if (s.length == 'h') {
      // h keeps 16 bits, so %hd of 0x12348000 prints -32768.
      x = is_signed ? static_cast<std::uint64_t>(static_cast<std::int16_t>(x)) : static_cast<std::uint16_t>(x);
    } else if (is_signed) {
      // Plain signed values are sign-extended, so 0xFFFFFFFF is -1 under %d and 4294967295 under
      // %u.
      x = static_cast<std::uint64_t>(static_cast<std::int32_t>(x));
    }
    // Zeros after "0x" take the width's place.
    if ((s.conversion == 'x' || s.conversion == 'X') && s.zero && s.alternate && !s.left && s.precision < 0 &&
        s.width > 2) {
      // For %#08x of 255, this gives precision 6 and width 0, printing "0x0000ff".
      s.precision = s.width - 2;
      s.width = 0;
    }
    char16_t sign = s.sign;
    const std::u16string text = integer_text(s, x, sign);
    output(w_, s, sign, text);
    return true;
  }

  bool floating(PrintfSpec& s) {
    // A double takes two words, low first, and its bits are copied unchanged.
    std::uint64_t bits = args_.next_word();
    bits |= std::uint64_t{args_.next_word()} << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    const PrintfFloat f = printf_float(v, static_cast<char>(s.conversion), s.precision, s.alternate);
    // An infinity's or NaN's owed zeros print as zeros before the exponent,
    // or, left-justified, as spaces after it.
    std::u16string body = widen(f.body), tail;
    if (s.left) {
      body += widen(f.exponent);
      tail.assign(f.zero_tail, ' ');
    } else {
      body.append(f.zero_tail, '0');
      body += widen(f.exponent);
    }
    // %a is laid out by hex_float instead of output, and the comma expression yields true.
    if (s.conversion == 'a' || s.conversion == 'A') return hex_float(s, f), true;
    output(w_, s, f.negative ? u'-' : s.sign, body, tail);
    return true;
  }

  // msvcrt pads %a inside its text: zeros after "0x", a left-justified
  // field's spaces before the exponent.
  void hex_float(const PrintfSpec& s, const PrintfFloat& f) {
    const char16_t sign = f.negative ? u'-' : s.sign;
    const std::u16string prefix = widen(f.body.substr(0, 2)), mantissa = widen(f.body.substr(2));
    // The length counts the sign, the whole body with its "0x", the owed zeros and the exponent.
    const std::int64_t length =
        static_cast<std::int64_t>((sign ? 1 : 0) + f.body.size() + f.zero_tail + f.exponent.size());
    const std::size_t fill = s.width > length ? static_cast<std::size_t>(s.width - length) : 0;
    // Without '-', the fill is spaces before the sign, or with '0' it is zeros after the prefix. A
    // width of 12 over a length of 8 gives four of either.
    if (!s.left && !s.zero) w_.put(fill, ' ');
    if (sign) w_.put(1, sign);
    w_.put(prefix);
    if (!s.left && s.zero) w_.put(fill, '0');
    w_.put(mantissa);
    if (!s.left) w_.put(f.zero_tail, '0');
    if (s.left) w_.put(fill, ' ');
    w_.put(widen(f.exponent));
    if (s.left) w_.put(f.zero_tail, ' ');
  }

  bool wide_;
  PrintfArguments& args_;
  PrintfMemory& memory_;
  Writer w_;
};

}  // namespace

// Parses the format once and runs a fresh Formatter over its pieces, so no state outlives one
// call.
PrintfResult format_printf(std::u16string_view format, bool wide_family, PrintfArguments& arguments,
                           PrintfMemory& memory, std::size_t limit) {
  return Formatter(wide_family, arguments, memory, limit).run(parse_printf(format));
}

}  // namespace winproc
