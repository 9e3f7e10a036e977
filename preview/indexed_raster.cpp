/*
 * Turns a palette image into a Raster: index 0 stays transparent, and every other index becomes
 * its palette colour at full alpha.
 */
#include "preview/indexed_raster.h"

namespace preview {

Raster raster_from_indexed(const IndexedImage& image) {
  Raster out(image.width, image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint8_t index = image.pixels[i];
    if (index == 0) continue;
    const Rgb c = image.palette[index];
    out.pixels[i] = {c.r / 255.f, c.g / 255.f, c.b / 255.f, 1.f};
  }
  return out;
}

}  // namespace preview
