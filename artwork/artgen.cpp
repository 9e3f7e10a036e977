// artgen: draws the gauge's three pictures from the dial description and
// writes them as the .bmp files bound into the module, or as a PNG preview.
#include <CLI/CLI.hpp>
#include <cairo.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "artwork/composite.h"
#include "artwork/dial.h"
#include "artwork/draw_face.h"
#include "artwork/draw_needles.h"
#include "artwork/font_check.h"
#include "artwork/reduce.h"

namespace {

using Draw = void (*)(cairo_t*);

// Paints one picture onto a fresh ARGB32 surface of the given size, then hands the surface to
// `reduce` to get an indexed picture. The context is freed before the status check, so both paths
// release it. A drawing error frees the surface before throwing.
dib::IndexedImage render(int width, int height, Draw draw, dib::IndexedImage (*reduce)(cairo_surface_t*)) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  // The status is read while the context still exists, because it belongs to the context; an error
  // raised at any step of drawing stays latched and shows up here.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::runtime_error(std::string("artgen: drawing failed: ") + cairo_status_to_string(status));
  }
  dib::IndexedImage image = reduce(surface);
  cairo_surface_destroy(surface);
  return image;
}

// The brace order matches the members of Pictures: face, main needle, sub needle. Both needles
// share one reduction, while the face gets its own palette.
artwork::Pictures draw_all() {
  using namespace artwork;
  return {render(face_width, face_height, draw_face, reduce_face),
          render(main_needle.width, main_needle.height, draw_main_needle, reduce_needle),
          render(sub_needle.width, sub_needle.height, draw_sub_needle, reduce_needle)};
}

// A file that failed to open also fails at the flush, because the write then leaves the stream in
// a failed state.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.flush()) throw std::runtime_error("artgen: cannot write " + path.string());
}

int run(int argc, char** argv) {
  std::string out_dir, png;
  double reading = 97.6;
  int zoom = 1;
  CLI::App app{"Draws the gauge's dial face and needles as the bitmaps bound into the module, or as a PNG.", "artgen"};
  app.set_version_flag("--version", ARTGEN_VERSION, "print the version and exit");
  app.add_option("--out", out_dir, "write face.bmp, main_needle.bmp and subdial_needle.bmp into DIR")
      ->option_text("DIR");
  app.add_option("--png", png, "write the face with both needles as a PNG")->option_text("FILE");
  app.add_option("--reading", reading, "needle position for --png (default 97.6)")->option_text("PERCENT");
  app.add_option("--zoom", zoom, "enlarge each pixel of the PNG N times (default 1)")
      ->option_text("N")
      ->check(CLI::Range(1, 16));
  // CLI11 reports --help and --version as a ParseError with exit code 0, and app.exit prints their
  // text. Other usage errors exit with status 2, the same as asking for no output at all.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "artgen: %s (see artgen --help)\n", e.what());
    return 2;
  }
  if (out_dir.empty() && png.empty()) {
    std::fputs("artgen: nothing to do: give --out DIR or --png FILE (see artgen --help)\n", stderr);
    return 2;
  }

  // The font is checked before anything is drawn, so a missing typeface stops the run instead of
  // drawing the figures in a fallback face.
  artwork::require_b612();
  const artwork::Pictures pictures = draw_all();
  if (!out_dir.empty()) {
    const std::filesystem::path dir(out_dir);
    // The directory must already exist; it is not created.
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error("artgen: no such directory: " + out_dir);
    write_file(dir / "face.bmp", dib::encode_bmp_file(pictures.face));
    write_file(dir / "main_needle.bmp", dib::encode_bmp_file(pictures.main_needle));
    write_file(dir / "subdial_needle.bmp", dib::encode_bmp_file(pictures.sub_needle));
  }
  // The preview is built from the same reduced pictures as the .bmp files, so it shows exactly
  // their palettes.
  if (!png.empty()) artwork::write_preview_png(pictures, reading, zoom, png);
  return 0;
}

}  // namespace

// Runtime failures from the font check, drawing or writing exit with status 1, which keeps them
// apart from usage errors (2).
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
