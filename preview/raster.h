// Premultiplied floating-point pictures and the one drawing operation the
// preview needs: place a picture on another, turned about a point and
// magnified, with bilinear resampling and "over" compositing.
#pragma once
#include <vector>

#include "preview/rgba_image.h"

namespace preview {

struct Premultiplied {
  float r = 0, g = 0, b = 0, a = 0;  // colour already multiplied by alpha, 0..1
};

struct Raster {
  int width = 0, height = 0;
  std::vector<Premultiplied> pixels;  // top-down rows

  Raster() = default;
  Raster(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h) {}
  Premultiplied& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
  const Premultiplied& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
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

// Draws `picture` over `canvas`. Pixels outside the picture count as fully
// transparent, so its outline is anti-aliased like its inside.
void composite(Raster& canvas, const Raster& picture, const Placement& where);

// Straight-alpha 8-bit copy, for the PNG writers.
RgbaImage to_rgba(const Raster& raster);

}  // namespace preview
