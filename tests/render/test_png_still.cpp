// The still PNG writer, read back by libpng.
#include <gtest/gtest.h>

#include "host/render/png_still.h"
#include "tests/render/png_read.h"

namespace {

// Bytes i * 37 + 11 wrap modulo 256, giving varied channels and alpha that must come back exactly.
// An empty image is refused with invalid_argument.
TEST(PngStill, ReadsBackPixelForPixelWithAlpha) {
  render::RgbaImage img(5, 3);
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = std::uint8_t(i * 37 + 11);
  const auto bytes = render::encode_png(img);
  EXPECT_EQ(testing_png::decode(bytes).rgba, img.rgba);
  EXPECT_THROW(render::encode_png(render::RgbaImage()), std::invalid_argument);
}

}  // namespace
