// 8-bit premultiplied pictures and the one drawing operation the renderer
// needs: place a picture on another, turned about a point and magnified,
// with bilinear resampling and "over" compositing.
#pragma once
#include <cstdint>
#include <vector>

#include "host/render/rgba_image.h"

namespace render {

// One pixel as Cairo's ARGB32 keeps it: 0xAARRGGBB in a native 32-bit word,
// colour already multiplied by alpha, so a frame moves to Cairo by memcpy.
using Pixel = std::uint32_t;

constexpr Pixel argb(unsigned a, unsigned r, unsigned g, unsigned b) {
  return Pixel(a) << 24 | Pixel(r) << 16 | Pixel(g) << 8 | Pixel(b);
}
constexpr unsigned alpha_of(Pixel p) { return p >> 24; }
constexpr unsigned red_of(Pixel p) { return (p >> 16) & 0xFF; }
constexpr unsigned green_of(Pixel p) { return (p >> 8) & 0xFF; }
constexpr unsigned blue_of(Pixel p) { return p & 0xFF; }

struct Raster {
  int width = 0, height = 0;
  std::vector<Pixel> pixels;  // top-down rows

  Raster() = default;
  Raster(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h) {}
  Pixel& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
  Pixel at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// A picture ready to be sampled: its pixels inside a one-pixel transparent
// border, so a bilinear sample reads its four neighbours without checking
// the edges. Pixels outside the picture count as fully transparent, so its
// outline is anti-aliased like its inside.
class Picture {
 public:
  Picture() = default;
  // Throws emu::Error (code "budget.pixels") for a side the sampler's
  // fixed-point coordinates cannot reach.
  explicit Picture(const Raster& raster);
  int width() const { return width_; }
  int height() const { return height_; }
  // The picture's pixels without the border.
  Raster raster() const;
  // Row stride of the bordered pixels, and the picture's own top-left pixel.
  int stride() const { return width_ + 2; }
  const Pixel* origin() const { return padded_.data() + stride() + 1; }

 private:
  int width_ = 0, height_ = 0;
  std::vector<Pixel> padded_;
};

// Where a picture goes. Coordinates are in pixels of the dial face; the
// target raster holds the face magnified `scale` times. The centre of the
// picture's pixel `anchor` lands on the centre of face pixel `target`, and
// the picture is turned about that point by `clockwise_degrees`.
struct Placement {
  double anchor_x = 0, anchor_y = 0;
  double target_x = 0, target_y = 0;
  double clockwise_degrees = 0;
  double scale = 1;
};

// Canvas pixels x0..x1 (inclusive) of row y.
struct RowSpan {
  int y, x0, x1;
};

// Draws `picture` over `canvas`; appends the row spans it wrote to `drawn`
// when given. A placement that is not finite draws nothing.
void composite(Raster& canvas, const Picture& picture, const Placement& where, std::vector<RowSpan>* drawn = nullptr);

// Straight-alpha 8-bit copy, for the PNG writers.
RgbaImage to_rgba(const Raster& raster);
// One row of premultiplied pixels to straight-alpha RGBA bytes.
void straight_row(const Pixel* in, int count, std::uint8_t* out);

}  // namespace render
