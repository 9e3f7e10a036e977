// Module text made safe to print: what passes and what becomes \xHH.
#include <gtest/gtest.h>

#include "host/model/escape.h"

namespace {

TEST(Escape, ControlBytesAndMalformedUtf8BecomeHexWellFormedUtf8Passes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Quarn_Zr80.gas_producer", "Quarn_Zr80.gas_producer"},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {"a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x9b\xa9", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x9b\xa9"},  // 2, 3 and 4 bytes
      {"\xc0\xaf", "\\xc0\\xaf"},                                                        // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},                                               // overlong, 3 bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                                               // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                                      // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},                                                        // cut short at the end
      {"\xe2\x82x", "\\xe2\\x82x"},                                                      // cut short by ASCII
      {"\\x1b", "\\x1b"},                                                                // already escaped: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::escape(c.in), c.out) << c.out;
    EXPECT_EQ(model::escape(model::escape(c.in)), model::escape(c.in)) << c.out;
  }
}

}  // namespace
