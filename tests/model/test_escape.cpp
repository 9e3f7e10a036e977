// Module text made safe to print: what passes, what becomes \xHH or \\, and
// how a long input is quoted within bounds.
#include <gtest/gtest.h>

#include "host/model/escape.h"

namespace {

TEST(Escape, ControlsBackslashesAndMalformedUtf8BecomeEscapesWellFormedUtf8Passes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Quarn_Zr80.gas_producer", "Quarn_Zr80.gas_producer"},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {"a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x9b\xa9", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x9b\xa9"},  // 2, 3 and 4 bytes
      // C1 controls as UTF-8 (CSI, OSC, ST, NEL, the first and the last); U+00A0 after them passes.
      {"\xc2\x9b"
       "2J\xc2\x9d\xc2\x9c\xc2\x85\xc2\x80\xc2\x9f\xc2\xa0",
       "\\xc2\\x9b2J\\xc2\\x9d\\xc2\\x9c\\xc2\\x85\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      {"\x9b"
       "2J",
       "\\x9b2J"},                                   // an 8-bit CSI on its own is malformed UTF-8
      {"ok\\x1b[2J", "ok\\\\x1b[2J"},                // a literal backslash cannot pass for an escape
      {"C:\\gauges\\", "C:\\\\gauges\\\\"},          // nor one at the end
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong, 3 bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},                    // cut short at the end
      {"\xe2\x82x", "\\xe2\\x82x"},                  // cut short by ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(model::escape(c.in), c.out) << c.out;
  // Distinct texts stay distinct once escaped.
  EXPECT_NE(model::escape("\x1b"), model::escape("\\x1b"));
}

TEST(Escape, QuotedInputIsBoundedWithItsLengthAndNeverCutInsideAnEscape) {
  EXPECT_EQ(model::quoted("15990"), "\"15990\"");
  const std::string eighty(80, '7');
  EXPECT_EQ(model::quoted(eighty), "\"" + eighty + "\"");
  EXPECT_EQ(model::quoted(eighty + "7"), "\"" + std::string(77, '7') + "...\" (81 bytes)");
  // 19 escapes of four characters fit in 77; the length is the input's.
  std::string escapes;
  for (int i = 0; i < 19; ++i) escapes += "\\x1b";
  EXPECT_EQ(model::escape(model::quoted(std::string(20u << 20, '\x1b'))), "\"" + escapes + "...\" (20971520 bytes)");
  // A UTF-8 character or a backslash's two characters are kept whole or left out.
  EXPECT_EQ(model::clip("\xc3\xa9\xc3\xa9", 1), "\xc3\xa9");
  EXPECT_EQ(model::clip("a\\", 2), "a");
  EXPECT_EQ(model::clip("a\x1b", 4), "a");
}

}  // namespace
