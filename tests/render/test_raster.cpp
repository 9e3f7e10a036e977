// Placing pictures: offset, turn, magnification, "over" compositing, the
// conversion to straight alpha, and the fixed-point blenders against an
// independent floating-point reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "host/panel/host.h"
#include "host/render/raster.h"
#include "host/render/raster_span.h"

namespace {

using render::argb;
using render::Picture;
using render::Pixel;
using render::Placement;
using render::Raster;

// Largest difference of any channel.
int distance(Pixel a, Pixel b) {
  // Compares the four 8-bit channels of the packed pixels one by one.
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8)
    d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

// Opaque, every pixel a different colour.
Raster numbered(int w, int h) {
  Raster r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.at(x, y) = argb(255, x * 32, y * 32, 128);
  return r;
}

TEST(Raster, UnturnedPictureLandsPixelForPixelWithItsAnchorOnTheTarget) {
  const Raster pic = numbered(3, 2);
  Raster canvas(8, 8);
  std::vector<render::RowSpan> drawn;
  // Placement reads {anchor_x, anchor_y, target_x, target_y, clockwise_degrees, scale}. Anchor
  // (2,1) lands on (5,4), so picture (0,0) lands at (3,3). drawn collects the row spans written.
  render::composite(canvas, Picture(pic), {2, 1, 5, 4, 0, 1}, &drawn);  // (0,0) -> (3,3)
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(canvas.at(x, y), inside ? pic.at(x - 3, y - 3) : 0u) << x << "," << y;
    }
  }
  // Every written pixel lies in a reported span.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (canvas.at(x, y))
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(),
                                [&](const render::RowSpan& s) { return s.y == y && s.x0 <= x && x <= s.x1; }))
            << x << "," << y;
}

TEST(Raster, QuarterTurnIsClockwiseOnScreen) {
  const Raster pic = numbered(3, 2);
  Raster canvas(10, 10);
  render::composite(canvas, Picture(pic), {0, 0, 5, 5, 90, 1});
  // Rightward (+x) turns to downward (+y): picture (i, j) lands at (5 - j, 5 + i).
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_LE(distance(canvas.at(5 - j, 5 + i), pic.at(i, j)), 1);
  // Turned 90 degrees clockwise, the 3 by 2 picture occupies x 4 to 5 and y 5 to 7, so (6,5) is
  // untouched.
  EXPECT_EQ(canvas.at(6, 5), 0u) << "right of the anchor stays empty";
}

TEST(Raster, MagnificationInterpolatesAndSoftensTheOutline) {
  Raster pic(2, 1);
  pic.at(0, 0) = argb(255, 255, 0, 0);
  pic.at(1, 0) = argb(255, 0, 0, 255);
  Raster canvas(4, 2);
  render::composite(canvas, Picture(pic), {0, 0, 0, 0, 0, 2});
  // Canvas pixel centres sit a quarter texel off the texel centres; the
  // quarter beyond the picture's edge is transparent: 9/16, 3/16, 12/16.
  EXPECT_LE(distance(canvas.at(0, 0), argb(143, 143, 0, 0)), 1) << "corner";
  // x = 1 maps to texel 0.25: 3/4 red and 1/4 blue horizontally, times 3/4 vertically, giving 143
  // and 48, with alpha 255 * 12/16 = 191.
  EXPECT_LE(distance(canvas.at(1, 0), argb(191, 143, 0, 48)), 1) << "between the texels";
  EXPECT_LE(distance(canvas.at(2, 1), argb(191, 48, 0, 143)), 1) << "lower row";
}

TEST(Raster, OverCompositingAndStraightAlphaOutput) {
  Raster half(1, 1);
  half.at(0, 0) = argb(128, 64, 0, 0);  // red at half cover
  Raster canvas(2, 1);
  canvas.at(0, 0) = argb(255, 0, 0, 255);  // opaque blue under the first pixel
  render::composite(canvas, Picture(half), {0, 0, 0, 0, 0, 1});
  // Channels are premultiplied: red 64 + 0, blue 255 * (1 - 128/255) = 127, alpha 128 + 127 = 255.
  EXPECT_EQ(canvas.at(0, 0), argb(255, 64, 0, 127)) << "over blue";
  render::composite(canvas, Picture(half), {0, 0, 1, 0, 0, 1});
  const render::RgbaImage out = render::to_rgba(canvas);
  // to_rgba gives R, G, B, A bytes in straight alpha. The half-covered pixel over empty canvas
  // unpremultiplies 64 * 255 / 128 = 127.5 to 128.
  EXPECT_EQ(out.rgba, (std::vector<std::uint8_t>{64, 0, 127, 255, 128, 0, 0, 128}));
}

// Straightforward floating-point bilinear "over", written independently of
// the fixed-point path: what the pictures looked like before.
void reference(Raster& canvas, const Raster& pic, const Placement& w) {
  // Maps each canvas pixel centre back into the picture: divide by scale, take it relative to the
  // target's centre, rotate by minus the angle, add the anchor. Texels beyond the picture count as
  // transparent.
  const double a = w.clockwise_degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  const auto texel = [&](int x, int y, int shift) {
    return (x < 0 || y < 0 || x >= pic.width || y >= pic.height) ? 0.0 : double((pic.at(x, y) >> shift) & 0xFF);
  };
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const double dx = (x + 0.5) / w.scale - (w.target_x + 0.5);
      const double dy = (y + 0.5) / w.scale - (w.target_y + 0.5);
      const double tx = c * dx + s * dy + w.anchor_x, ty = -s * dx + c * dy + w.anchor_y;
      const double fx0 = std::floor(tx), fy0 = std::floor(ty), fx = tx - fx0, fy = ty - fy0;
      const int x0 = int(fx0), y0 = int(fy0);
      double src[4];
      for (int ch = 0; ch < 4; ++ch) {
        const int shift = 8 * ch;
        src[ch] = texel(x0, y0, shift) * (1 - fx) * (1 - fy) + texel(x0 + 1, y0, shift) * fx * (1 - fy) +
                  texel(x0, y0 + 1, shift) * (1 - fx) * fy + texel(x0 + 1, y0 + 1, shift) * fx * fy;
      }
      Pixel out = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const double dst = (canvas.at(x, y) >> (8 * ch)) & 0xFF;
        // Premultiplied "over" applied alike to the colour channels and alpha.
        out |= Pixel(std::lround(src[ch] + dst * (1 - src[3] / 255))) << (8 * ch);
      }
      canvas.at(x, y) = out;
    }
  }
}

// A picture with an opaque middle and a translucent, ragged edge.
Raster speckled(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Raster r(w, h);
  for (Pixel& p : r.pixels) {
    // About a third of the pixels are transparent, half the rest opaque, the remainder random.
    // Colours are capped at alpha so the pixels stay valid premultiplied.
    const unsigned a = rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : rng() % 256;
    p = argb(a, rng() % (a + 1), rng() % (a + 1), rng() % (a + 1));
  }
  return r;
}

TEST(Raster, BlendersMatchTheFloatingPointReferenceAndEachOther) {
  const Raster pic = speckled(23, 9, 1);
  Raster face(60, 60);
  for (Pixel& p : face.pixels) p = argb(255, 40, 90, 160);
  const Placement placements[] = {
      {3, 4, 20, 20, 0, 1},   {3, 4, 20, 20, 37.5, 1},   {11, 4, 10, 10, 200.25, 3},
      {0, 0, 5.5, 7, -91, 2}, {22, 8, 29, 29, 359.9, 1}, {5, 5, 15, 15, 45, 1.7},
  };
  // The blender is a global setting, so the usual one is saved here and restored after each
  // placement for later tests.
  const render::SpanBlender usual = render::span_blender();
  for (const Placement& w : placements) {
    SCOPED_TRACE(w.clockwise_degrees);
    Raster want = face;
    reference(want, pic, w);
    std::vector<Raster> got;
    for (const render::SpanBlender b : {render::blend_span_sse2, render::blend_span_avx2}) {
      // AVX2 runs only where the processor supports it, so got[0] is always the SSE2 result.
      if (b == render::blend_span_avx2 && !render::processor_has_avx2()) continue;
      render::use_span_blender(b);
      got.push_back(face);
      render::composite(got.back(), Picture(pic), w);
    }
    render::use_span_blender(usual);
    int worst = 0;
    for (std::size_t i = 0; i < want.pixels.size(); ++i)
      worst = std::max(worst, distance(got[0].pixels[i], want.pixels[i]));
    // Within 2 of the floating-point reference, while the two blenders must agree bit for bit.
    EXPECT_LE(worst, 2);
    for (const Raster& r : got) EXPECT_EQ(r.pixels, got[0].pixels) << "SSE2 and AVX2 differ";
  }
}

TEST(Raster, PlacementsOutOfRangeDrawNothingAndStayDefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), big = 2147483647.0;
  // Huge or NaN targets, NaN or infinite angles and an infinite scale must all leave the canvas
  // entirely empty.
  const Placement placements[] = {
      {0, 0, big, big, 0, 8}, {0, 0, -big, 3, 0, 8},     {0, 0, 3, 3, nan, 1},      {big, -big, 3, 3, 12, 8},
      {0, 0, nan, 3, 0, 1},   {0, 0, 3, 3, 0, HUGE_VAL}, {0, 0, 3, 3, HUGE_VAL, 1},
  };
  const Picture pic(numbered(4, 4));
  for (const Placement& w : placements) {
    Raster canvas(16, 16);
    render::composite(canvas, pic, w);
    EXPECT_EQ(canvas.pixels, Raster(16, 16).pixels) << w.target_x << " " << w.clockwise_degrees;
  }
}

TEST(Raster, PictureWiderThanTheSamplerReachesIsABudgetFinding) {
  try {
    // A 20000-pixel-wide picture is refused when it is constructed, with the budget.pixels code.
    Picture too_wide(Raster(20000, 1));
    FAIL() << "accepted";
  } catch (const emu::Error& e) {
    EXPECT_EQ(e.code, "budget.pixels");
  }
}

}  // namespace
