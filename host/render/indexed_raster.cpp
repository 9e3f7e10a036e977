#include "host/render/indexed_raster.h"

namespace render {

Raster raster_from_indexed(const dib::IndexedImage& image) {
  Raster out(image.width, image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint8_t index = image.pixels[i];
    if (index == 0) continue;
    const dib::Rgb c = image.palette[index];
    out.pixels[i] = argb(255, c.r, c.g, c.b);
  }
  return out;
}

}  // namespace render
