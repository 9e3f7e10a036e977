/*
 * Turns a palettised image into a raster through a 256-entry colour table, with black entries left
 * transparent.
 */
#include "host/render/indexed_raster.h"

#include <array>

#include "host/panel/protocol.h"

namespace render {

Raster raster_from_indexed(const dib::IndexedImage& image) {
  // Each entry's premultiplied pixel, 0 (transparent) for black.
  std::array<Pixel, 256> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const dib::Rgb c = image.palette[i];
    // Opaque colours are at alpha 255 and need no premultiplying, so the palette channels go in
    // unchanged.
    if (!panel::transparent_colour(c.r, c.g, c.b)) colours[i] = argb(255, c.r, c.g, c.b);
  }
  Raster out(image.width, image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = colours[image.pixels[i]];
  return out;
}

}  // namespace render
