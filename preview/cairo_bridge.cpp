/*
 * Converts between the float, premultiplied Raster and cairo's ARGB32 image surfaces. ARGB32 is
 * itself premultiplied, with alpha in the top byte of each native 32-bit word, so raster values go
 * in unchanged apart from quantising; reading back divides alpha out to give a straight-alpha
 * RgbaImage.
 */
#include "preview/cairo_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace preview {

Surface surface_from_raster(const Raster& raster) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, raster.width, raster.height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo: cannot create a surface");
  // Flush before touching the pixel memory directly, and mark_dirty afterwards, so cairo neither
  // holds pending drawing nor keeps stale cached data.
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const auto byte = [](float v) { return std::uint32_t(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  for (int y = 0; y < raster.height; ++y) {
    // Rows are stride bytes apart, which can be more than width × 4.
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < raster.width; ++x) {
      const Premultiplied& p = raster.at(x, y);
      row[x] = byte(p.a) << 24 | byte(p.r) << 16 | byte(p.g) << 8 | byte(p.b);
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

RgbaImage rgba_from_surface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  RgbaImage out(w, h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = row[x], a = p >> 24;
      std::uint8_t* o = out.pixel(x, y);
      o[3] = std::uint8_t(a);
      // A fully transparent pixel has no colour to recover, so its colour channels are not
      // written.
      if (a == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = (p >> (16 - 8 * c)) & 0xFF;
        // Un-premultiplies with rounding, for example v=64, a=128 gives (16320 + 64) / 128 = 128;
        // the clamp covers a channel larger than alpha.
        o[c] = std::uint8_t(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
      }
    }
  }
  return out;
}

}  // namespace preview
