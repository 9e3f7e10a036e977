/*
 * Builds the preview by copying each face pixel's palette colour into an RGB canvas. The sub-dial
 * needle and then the main needle are laid over it at the angles for the reading, so the main
 * needle covers the sub needle where they cross. The canvas is then written through cairo as a
 * PNG, with each pixel enlarged zoom times.
 */
#include "artwork/composite.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "artwork/geometry.h"

namespace artwork {
namespace {

using Canvas = std::vector<dib::Rgb>;  // face_width x face_height, top-down

// Lays a needle over the canvas, turned so that its rightward direction
// points `degrees` clockwise from up; nearest-pixel sampling, entry 0 unseen.
void lay_needle(Canvas& canvas, const dib::IndexedImage& needle, Pixel needle_pivot, Pixel face_pivot, double degrees) {
  // This is an inverse mapping: each face pixel's offset from the face pivot is turned back into
  // needle coordinates, so every face pixel gets exactly one sample and no holes appear. The -90
  // makes 90° leave the needle unturned, pointing right.
  const double turn = radians(degrees - 90);
  const double c = std::cos(turn), s = std::sin(turn);
  for (int y = 0; y < face_height; ++y)
    for (int x = 0; x < face_width; ++x) {
      const double dx = x - face_pivot.x, dy = y - face_pivot.y;
      const int nx = int(std::lround(needle_pivot.x + c * dx + s * dy));
      const int ny = int(std::lround(needle_pivot.y - s * dx + c * dy));
      // Face pixels that map outside the needle bitmap keep the face colour.
      if (nx < 0 || ny < 0 || nx >= needle.width || ny >= needle.height) continue;
      const uint8_t index = needle.at(nx, ny);
      if (index != 0) canvas[size_t(y) * face_width + x] = needle.palette[index];
    }
}

}  // namespace

void write_preview_png(const Pictures& p, double percent, int zoom, const std::string& path) {
  Canvas canvas(size_t(face_width) * face_height);
  for (int y = 0; y < face_height; ++y)
    for (int x = 0; x < face_width; ++x) canvas[size_t(y) * face_width + x] = p.face.colour_at(x, y);
  // The sub-dial goes once round per 10 %. For example, 97.6 gives 976 mod 100 = 76 tenths, so the
  // angle is 180 + 273.6 = 453.6°, pointing at 7.6 on the sub-dial.
  const double tenths_turn = std::fmod(percent * 10, 100);
  lay_needle(canvas, p.sub_needle, sub_needle.pivot, sub_pivot, 180 + 3.6 * tenths_turn);
  lay_needle(canvas, p.main_needle, main_needle.pivot, main_pivot, main_angle(percent));

  // RGB24 keeps each pixel as a native-endian 32-bit word with the top byte unused, so a packed
  // word can be copied straight in. Rows step by cairo's stride, which may include padding. The
  // divisions by zoom repeat each canvas pixel zoom times in both directions.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, face_width * zoom, face_height * zoom);
  // Cairo needs a flush before its pixel data is touched directly, and mark_dirty afterwards,
  // before it uses the data again.
  cairo_surface_flush(out);
  unsigned char* data = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < face_height * zoom; ++y)
    for (int x = 0; x < face_width * zoom; ++x) {
      const dib::Rgb c = canvas[size_t(y / zoom) * face_width + x / zoom];
      const uint32_t px = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
      std::memcpy(data + y * stride + 4 * x, &px, 4);
    }
  cairo_surface_mark_dirty(out);
  const cairo_status_t status = cairo_surface_write_to_png(out, path.c_str());
  cairo_surface_destroy(out);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("artgen: cannot write " + path + ": " + cairo_status_to_string(status));
}

}  // namespace artwork
