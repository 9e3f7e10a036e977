/*
 * Turns drawn cairo surfaces into 256-entry indexed pictures. The face is quantised by
 * libimagequant to at most 127 colours in entries 1..127, and entry 0 is kept for pixels off the
 * disc. Needles get a fixed grey ramp whose index is the grey level, so they need no quantising.
 * Every drawn channel is raised to at least the darkest grey, which keeps shown needle pixels away
 * from index 0.
 */
#include "artwork/reduce.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "artwork/dial.h"

namespace artwork {
namespace {

constexpr int face_colours = 127;  // entries 1..127
constexpr double needle_min_coverage = 0.25;

struct Argb {
  uint8_t a, r, g, b;  // premultiplied, i.e. already over black
};

// ARGB32 is one native-endian 32-bit word with alpha in the top byte. memcpy reads it without
// assuming alignment.
Argb argb_at(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  uint32_t px;
  std::memcpy(&px, row + 4 * x, 4);
  return {uint8_t(px >> 24), uint8_t(px >> 16), uint8_t(px >> 8), uint8_t(px)};
}

uint8_t floor_darkest(uint8_t c) { return std::max(c, uint8_t(darkest.r)); }

liq_color to_liq(Colour c) { return {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255}; }

// Turns a C free function into a unique_ptr deleter, so the libimagequant objects are freed on the
// throw path too.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

}  // namespace

// The test uses integer pixel coordinates. With centre 141 and radius 141.5, column 0 on row 141
// is inside, while row 283 (dy = 142) is outside.
bool on_disc(int x, int y) {
  const double dx = x - disc_centre.x, dy = y - disc_centre.y;
  return dx * dx + dy * dy <= disc_radius * disc_radius;
}

dib::IndexedImage reduce_face(cairo_surface_t* face) {
  cairo_surface_flush(face);
  const int w = face_width, h = face_height;
  // Off-disc pixels take the darkest colour, which is in the palette anyway;
  // they end up as entry 0 regardless.
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Alpha is forced to 255 because cairo's colours are premultiplied, which already means laid
      // over black.
      const Argb p = on_disc(x, y) ? argb_at(face, x, y) : Argb{255, 0, 0, 0};
      uint8_t* out = &rgba[(size_t(y) * w + x) * 4];
      out[0] = floor_darkest(p.r);
      out[1] = floor_darkest(p.g);
      out[2] = floor_darkest(p.b);
      out[3] = 255;
    }

  // One thread: libimagequant's parallel k-means sums in a varying order,
  // and the committed pictures must come out the same on every run.
  omp_set_num_threads(1);
  Owned<liq_attr, liq_attr_destroy> attr(liq_attr_create());
  liq_set_max_colors(attr.get(), face_colours);
  liq_set_speed(attr.get(), 1);
  Owned<liq_image, liq_image_destroy> image(liq_image_create_rgba(attr.get(), rgba.data(), w, h, 0));
  // Fixing darkest and ink guarantees that the edge line and the ticks, figures and legends keep
  // their exact colours as palette entries.
  liq_image_add_fixed_color(image.get(), to_liq(darkest));
  liq_image_add_fixed_color(image.get(), to_liq(ink));
  liq_result* raw = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK)
    throw std::runtime_error("artgen: colour reduction of the face failed");
  Owned<liq_result, liq_result_destroy> result(raw);
  // Without dithering, each flat area maps to a single entry and the result repeats from run to
  // run.
  liq_set_dithering_level(result.get(), 0);
  std::vector<uint8_t> indices(size_t(w) * h);
  liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size());
  const liq_palette* palette = liq_get_palette(result.get());

  dib::IndexedImage out;
  out.width = w;
  out.height = h;
  out.palette.fill(dib::Rgb{0, 0, 0});
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color c = palette->entries[i];
    // libimagequant's entry i is stored at slot 1 + i, matching the shift of 1 applied to the
    // pixel indices below.
    out.palette[1 + i] = dib::Rgb{floor_darkest(c.r), floor_darkest(c.g), floor_darkest(c.b)};
  }
  // Unused face entries repeat the darkest colour rather than black.
  for (unsigned i = palette->count; i < face_colours; ++i)
    out.palette[1 + i] = dib::Rgb{uint8_t(darkest.r), uint8_t(darkest.g), uint8_t(darkest.b)};
  out.pixels.resize(indices.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      // Off-disc pixels are forced to entry 0, whatever index the quantiser gave them.
      out.pixels[i] = on_disc(x, y) ? uint8_t(1 + indices[i]) : 0;
    }
  return out;
}

dib::IndexedImage reduce_needle(cairo_surface_t* needle) {
  cairo_surface_flush(needle);
  dib::IndexedImage out;
  out.width = cairo_image_surface_get_width(needle);
  out.height = cairo_image_surface_get_height(needle);
  for (int i = 0; i < 256; ++i) out.palette[i] = dib::Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
  out.pixels.resize(size_t(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const Argb p = argb_at(needle, x, y);
      // Pixels below quarter coverage (alpha under 63.75) become transparent. Kept edge pixels are
      // darkened by their coverage, as if laid over black, since the values are premultiplied.
      const bool shown = p.a >= needle_min_coverage * 255;
      // Greys are drawn neutral; the green channel stands for all three.
      out.pixels[size_t(y) * out.width + x] = shown ? floor_darkest(p.g) : 0;
    }
  return out;
}

}  // namespace artwork
