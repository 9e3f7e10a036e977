// artgen: draws the gauge's three pictures from the dial description and
// writes them as the .bmp files bound into the module, or as a PNG preview.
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

constexpr const char* kUsage =
    "usage: artgen --out DIR | --png FILE [--reading PERCENT] [--zoom N]\n"
    "  --out DIR          write face.bmp, main_needle.bmp and subdial_needle.bmp into DIR\n"
    "  --png FILE         write the face with both needles as a PNG\n"
    "  --reading PERCENT  needle position for --png (default 97.6)\n"
    "  --zoom N           enlarge each pixel of the PNG N times (default 1)\n";

using Draw = void (*)(cairo_t*);

IndexedImage render(int width, int height, Draw draw, IndexedImage (*reduce)(cairo_surface_t*)) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw std::runtime_error(std::string("artgen: drawing failed: ") + cairo_status_to_string(status));
    }
    IndexedImage image = reduce(surface);
    cairo_surface_destroy(surface);
    return image;
}

dial::Pictures draw_all() {
    using namespace dial;
    return {render(kFaceWidth, kFaceHeight, draw_face, reduce_face),
            render(kMainNeedle.width, kMainNeedle.height, draw_main_needle, reduce_needle),
            render(kSubNeedle.width, kSubNeedle.height, draw_sub_needle, reduce_needle)};
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) throw std::runtime_error("artgen: cannot write " + path.string());
}

double parse_number(const std::string& flag, const std::string& text) {
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size()) return v;
    } catch (const std::logic_error&) {
    }
    throw std::runtime_error("artgen: " + flag + " needs a number, got '" + text + "'");
}

int run(int argc, char** argv) {
    std::string out_dir, png;
    double reading = 97.6;
    int zoom = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) throw std::runtime_error("artgen: unknown option or missing value: " + arg);
        const std::string value = argv[++i];
        if (arg == "--out") out_dir = value;
        else if (arg == "--png") png = value;
        else if (arg == "--reading") reading = parse_number(arg, value);
        else if (arg == "--zoom") {
            zoom = int(parse_number(arg, value));
            if (zoom < 1 || zoom > 16) throw std::runtime_error("artgen: --zoom must be 1 to 16");
        } else throw std::runtime_error("artgen: unknown option " + arg);
    }
    if (out_dir.empty() && png.empty()) throw std::runtime_error("artgen: nothing to do (try --help)");

    dial::require_b612();
    const dial::Pictures pictures = draw_all();
    if (!out_dir.empty()) {
        const std::filesystem::path dir(out_dir);
        if (!std::filesystem::is_directory(dir))
            throw std::runtime_error("artgen: no such directory: " + out_dir);
        write_file(dir / "face.bmp", encode_bmp_file(pictures.face));
        write_file(dir / "main_needle.bmp", encode_bmp_file(pictures.main_needle));
        write_file(dir / "subdial_needle.bmp", encode_bmp_file(pictures.sub_needle));
    }
    if (!png.empty()) dial::write_preview_png(pictures, reading, zoom, png);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
