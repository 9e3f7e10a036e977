#include "preview/indexed_raster.h"

namespace preview {

Raster raster_from_indexed(const IndexedImage& image) {
  Raster out(image.width, image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint8_t index = image.pixels[i];
    if (index == 0) continue;
    const Rgb c = image.palette[index];
    out.pixels[i] = argb(255, c.r, c.g, c.b);
  }
  return out;
}

}  // namespace preview
