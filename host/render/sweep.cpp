#include "host/render/sweep.h"

#include <cairo.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "host/output/progress.h"
#include "host/render/cairo_bridge.h"
#include "host/render/pixel_budget.h"

namespace render {
namespace {

// Four seconds each way at 50 frames a second: the sub-dial, which turns
// eleven times on the way up, moves at most about 30 degrees a frame.
constexpr int ramp_frames = 200;
constexpr std::uint16_t frame_rate = 50;
constexpr std::uint16_t pause_hundredths = 60;  // at the bottom and at the top

constexpr int sheet_columns = 4;
constexpr int sheet_tiles = 11;

}  // namespace

std::vector<SweepStep> sweep_schedule() {
  std::vector<SweepStep> steps;
  const auto eased = [](int i) { return (1 - std::cos(std::numbers::pi * i / ramp_frames)) / 2; };
  for (int i = 0; i <= ramp_frames; ++i) {
    const bool pause = i == 0 || i == ramp_frames;
    steps.push_back({eased(i), pause ? pause_hundredths : std::uint16_t(1), pause ? std::uint16_t(100) : frame_rate});
  }
  for (int i = ramp_frames - 1; i > 0; --i) steps.push_back({eased(i), 1, frame_rate});
  return steps;
}

panel::VariableValues Sweep::at(double fraction) const {
  panel::VariableValues values{fixed, 0};
  for (const model::VariableRange& r : ranges)
    values.by_variable[r.variable] = std::bit_cast<std::uint64_t>(r.low + (r.high - r.low) * fraction);
  return values;
}

std::vector<std::uint8_t> render_sweep(GaugeRenderer& renderer, const Sweep& sweep) {
  const std::vector<SweepStep> steps = sweep_schedule();
  ApngEncoder encoder(renderer.width(), renderer.height(), std::uint32_t(steps.size()));
  output::Progress progress("sweep", "frames", int(steps.size()));
  Frame frame;
  AnimationFrame out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    renderer.draw(renderer.layout(sweep.at(steps[i].fraction)), frame);
    // Straight alpha again only where the frame changed.
    const Raster& r = frame.raster();
    if (frame.whole()) {
      out.image = RgbaImage(r.width, r.height);
      straight_row(r.pixels.data(), int(r.pixels.size()), out.image.rgba.data());
    } else {
      for (const RowSpan& c : frame.changed())
        straight_row(&r.pixels[std::size_t(c.y) * r.width + c.x0], c.x1 - c.x0 + 1, out.image.pixel(c.x0, c.y));
    }
    out.delay_num = steps[i].delay_num, out.delay_den = steps[i].delay_den;
    if (frame.whole())
      encoder.add(out);
    else
      encoder.add(out, frame.changed());
    progress.update(int(i + 1));
  }
  return encoder.finish();
}

std::vector<SheetTile> contact_sheet_tiles(const Sweep& sweep) {
  std::vector<SheetTile> tiles;
  for (int i = 0; i < sheet_tiles; ++i) {
    // Half a step's tenth in: a needle that truncates would otherwise sit
    // just below a mark on it.
    const double fraction = i * sheet_step + 0.5 / 1100;
    const panel::VariableValues values = sweep.at(fraction);
    std::string label;
    for (const model::VariableRange& r : sweep.ranges) {
      const auto name = sweep.labels.find(r.variable);
      char value[32];
      std::snprintf(value, sizeof value, "%.6g", std::bit_cast<double>(values.of(r.variable)));
      label += (label.empty() ? "" : ", ") +
               (name != sweep.labels.end() ? name->second : "variable " + std::to_string(r.variable)) + ": " + value;
    }
    tiles.push_back({fraction, label});
  }
  return tiles;
}

RgbaImage render_contact_sheet(GaugeRenderer& renderer, const Sweep& sweep) {
  const std::vector<SheetTile> tiles = contact_sheet_tiles(sweep);
  const int count = int(tiles.size());
  const int rows = (count + sheet_columns - 1) / sheet_columns;
  const double unit = renderer.scale();
  const int gap = int(12 * unit), label = int(28 * unit);
  const int tile_w = renderer.width(), tile_h = renderer.height() + label;
  const int width = gap + sheet_columns * (tile_w + gap), height = gap + rows * (tile_h + gap);

  check_pixel_budget(width, height, "the contact sheet");
  Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(sheet.get());
  cairo_set_source_rgb(cr, 0.12, 0.13, 0.14);
  cairo_paint(cr);
  cairo_select_font_face(cr, "B612", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 17 * unit);
  for (int i = 0; i < count; ++i) {
    const double x = gap + (i % sheet_columns) * (tile_w + gap);
    const double y = gap + (i / sheet_columns) * (tile_h + gap);
    const Surface gauge = surface_from_raster(renderer.render(sweep.at(tiles[i].fraction)));
    cairo_set_source_surface(cr, gauge.get(), x, y);
    cairo_paint(cr);

    const std::string& text = tiles[i].label;
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_move_to(cr, x + (tile_w - ext.width) / 2 - ext.x_bearing, y + renderer.height() + (label + ext.height) / 2);
    cairo_set_source_rgb(cr, 0.86, 0.87, 0.88);
    cairo_show_text(cr, text.c_str());
  }
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
  return rgba_from_surface(sheet.get());
}

}  // namespace render
