// Placing pictures: offset, turn, magnification, "over" compositing and the
// conversion to straight alpha.
#include <gtest/gtest.h>

#include "preview/raster.h"

namespace {

using preview::Placement;
using preview::Premultiplied;
using preview::Raster;

void expect_pixel(const Premultiplied& got, const Premultiplied& want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 1e-5) << where;
  EXPECT_NEAR(got.g, want.g, 1e-5) << where;
  EXPECT_NEAR(got.b, want.b, 1e-5) << where;
  EXPECT_NEAR(got.a, want.a, 1e-5) << where;
}

// Opaque, every pixel a different colour.
Raster numbered(int w, int h) {
  Raster r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.at(x, y) = {x / 8.f, y / 8.f, 0.5f, 1};
  return r;
}

TEST(Raster, UnturnedPictureLandsPixelForPixelWithItsAnchorOnTheTarget) {
  const Raster pic = numbered(3, 2);
  Raster canvas(8, 8);
  preview::composite(canvas, pic, {2, 1, 5, 4, 0, 1});  // pixel (0,0) -> (3,3)
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x < 6 && y >= 3 && y < 5;
      expect_pixel(canvas.at(x, y), inside ? pic.at(x - 3, y - 3) : Premultiplied{}, "");
    }
  }
}

TEST(Raster, QuarterTurnIsClockwiseOnScreen) {
  const Raster pic = numbered(3, 2);
  Raster canvas(10, 10);
  preview::composite(canvas, pic, {0, 0, 5, 5, 90, 1});
  // Rightward (+x) turns to downward (+y): picture (i, j) lands at (5 - j, 5 + i).
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) expect_pixel(canvas.at(5 - j, 5 + i), pic.at(i, j), "turned");
  expect_pixel(canvas.at(6, 5), {}, "right of the anchor stays empty");
}

TEST(Raster, MagnificationInterpolatesAndSoftensTheOutline) {
  Raster pic(2, 1);
  pic.at(0, 0) = {1, 0, 0, 1};
  pic.at(1, 0) = {0, 0, 1, 1};
  Raster canvas(4, 2);
  preview::composite(canvas, pic, {0, 0, 0, 0, 0, 2});
  // Canvas pixel centres sit a quarter texel off the texel centres; the
  // quarter beyond the picture's edge is transparent.
  expect_pixel(canvas.at(0, 0), {0.5625f, 0, 0, 0.5625f}, "corner");
  expect_pixel(canvas.at(1, 0), {0.5625f, 0, 0.1875f, 0.75f}, "between the texels");
  expect_pixel(canvas.at(2, 1), {0.1875f, 0, 0.5625f, 0.75f}, "lower row");
}

TEST(Raster, OverCompositingAndStraightAlphaOutput) {
  Raster half(1, 1);
  half.at(0, 0) = {0.25f, 0, 0, 0.5f};  // red at half cover
  Raster canvas(2, 1);
  canvas.at(0, 0) = {0, 0, 1, 1};        // opaque blue under the first pixel
  preview::composite(canvas, half, {0, 0, 0, 0, 0, 1});
  expect_pixel(canvas.at(0, 0), {0.25f, 0, 0.5f, 1}, "over blue");
  preview::composite(canvas, half, {0, 0, 1, 0, 0, 1});
  const preview::RgbaImage out = preview::to_rgba(canvas);
  EXPECT_EQ(std::vector<std::uint8_t>(out.rgba.begin(), out.rgba.end()),
            (std::vector<std::uint8_t>{64, 0, 128, 255, 128, 0, 0, 128}));
}

}  // namespace
