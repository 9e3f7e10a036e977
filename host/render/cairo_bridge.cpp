/*
 * Copies pictures between Raster and Cairo ARGB32 surfaces one row at a time, because a surface's
 * stride can be wider than width times four. surface_from_raster flushes the new surface before
 * writing into it and marks it dirty afterwards, so Cairo sees the new pixels. rgba_from_surface
 * flushes before reading and hands each row to straight_row.
 */
#include "host/render/cairo_bridge.h"

#include <cstring>
#include <stdexcept>

namespace render {

// Both sides keep premultiplied 0xAARRGGBB words, so rows copy as they are.
Surface surface_from_raster(const Raster& raster) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster.width, raster.height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo: cannot create a surface");
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  // Each row lands at its own stride offset, and only width × 4 bytes are copied, so any padding
  // at the end of a surface row is left as Cairo made it.
  for (int y = 0; y < raster.height; ++y)
    std::memcpy(data + std::ptrdiff_t(y) * stride, &raster.pixels[std::size_t(y) * raster.width],
                std::size_t(raster.width) * 4);
  cairo_surface_mark_dirty(s.get());
  return s;
}

RgbaImage rgba_from_surface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  RgbaImage out(w, h);
  for (int y = 0; y < h; ++y)
    straight_row(reinterpret_cast<const Pixel*>(data + std::ptrdiff_t(y) * stride), w, out.pixel(0, y));
  return out;
}

}  // namespace render
