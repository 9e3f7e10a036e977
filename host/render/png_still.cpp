/*
 * Encodes an RgbaImage as PNG bytes in memory. encode_png checks the image size, points one row
 * pointer at each image row and creates libpng's structures. write_rows sets the error jump and
 * writes through append into the output vector. When libpng fails it jumps back to the setjmp,
 * write_rows returns false, the structures are destroyed and a runtime_error is thrown.
 */
#include "host/render/png_still.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace render {
namespace {

// This is libpng's write callback. Its io pointer is the output vector that write_rows registers.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Everything with a destructor lives in the caller, so libpng's longjmp on
// error skips nothing that needs cleaning up.
bool write_rows(png_structp png, png_infop info, const RgbaImage& image, std::vector<png_bytep>& rows,
                std::vector<std::uint8_t>& out) {
  // The setjmp sits in its own function, whose frame is still active during the whole write, so an
  // error jump lands here and is reported as false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
    throw std::invalid_argument("png: image has no pixels or the wrong size");
  std::vector<png_bytep> rows(std::size_t(image.height));
  for (int y = 0; y < image.height; ++y) rows[std::size_t(y)] = const_cast<png_bytep>(image.pixel(0, y));
  std::vector<std::uint8_t> out;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Writing runs only when both libpng structures were created. Destroying them comes before the
  // throw, so they are freed on failure as well as on success.
  const bool ok = info && write_rows(png, info, image, rows, out);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("png: libpng could not write the image");
  return out;
}

}  // namespace render
