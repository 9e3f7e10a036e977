/*
 * Renders a gauge swept across its variables' ranges, both as an animated PNG and as a captioned
 * contact sheet. sweep_schedule gives each frame's fraction and delay, Sweep::at turns a fraction
 * into variable values, and the renderer lays those out and draws them. render_sweep reuses one
 * Frame and one AnimationFrame across all steps. A frame that is not whole therefore rewrites only
 * its changed spans of the image, and the encoder is given those spans with it.
 * render_contact_sheet first measures every caption on a one-pixel probe surface to choose the
 * type size and caption height, then paints the tiles and captions onto a single sheet.
 */
#include "host/render/sweep.h"

#include <cairo.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <utility>

#include "host/output/progress.h"
#include "host/render/cairo_bridge.h"
#include "host/render/pixel_budget.h"

namespace render {
namespace {

// Four seconds each way at 50 frames a second: the sub-dial, which turns
// eleven times on the way up, moves at most about 30 degrees a frame.
constexpr int ramp_frames = 200;
// Used as the delay's denominator with numerator 1, so an ordinary frame stays up 1/50 s.
constexpr std::uint16_t frame_rate = 50;
// Read with denominator 100, so each end holds for 60/100 = 0.6 s.
constexpr std::uint16_t pause_hundredths = 60;  // at the bottom and at the top

constexpr int sheet_columns = 4;
// With four columns this makes (11 + 3) / 4 = 3 rows, the last of which holds three tiles.
constexpr int sheet_tiles = 11;

}  // namespace

std::vector<SweepStep> sweep_schedule() {
  std::vector<SweepStep> steps;
  // A cosine ease from 0 to 1: i = 0 gives 0, i = 100 gives 0.5 and i = 200 gives 1, with the
  // smallest steps near both ends.
  const auto eased = [](int i) { return (1 - std::cos(std::numbers::pi * i / ramp_frames)) / 2; };
  // 201 steps on the way up, both ends included; only the first and last take the pause delay.
  for (int i = 0; i <= ramp_frames; ++i) {
    const bool pause = i == 0 || i == ramp_frames;
    steps.push_back({eased(i), pause ? pause_hundredths : std::uint16_t(1), pause ? std::uint16_t(100) : frame_rate});
  }
  // The way back down runs i = 199 to 1 and leaves out both ends, so the looping animation shows 0
  // and 1 once each: 400 frames in all.
  for (int i = ramp_frames - 1; i > 0; --i) steps.push_back({eased(i), 1, frame_rate});
  return steps;
}

// The values are built from fixed; each ranged variable then gets the bit pattern of the double
// low + (high - low) × fraction, so low 0 and high 200 at fraction 0.25 store 50.0.
panel::VariableValues Sweep::at(double fraction) const {
  panel::VariableValues values{fixed, 0};
  for (const model::VariableRange& r : ranges)
    values.by_variable[r.variable] = std::bit_cast<std::uint64_t>(r.low + (r.high - r.low) * fraction);
  return values;
}

std::vector<std::uint8_t> render_sweep(GaugeRenderer& renderer, const Sweep& sweep) {
  const std::vector<SweepStep> steps = sweep_schedule();
  // The encoder is told the frame count (400) before any frame is added.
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
      // One call converts every pixel, with the count taken from the size of the raster's pixel
      // vector.
      straight_row(r.pixels.data(), int(r.pixels.size()), out.image.rgba.data());
    } else {
      // Spans are inclusive at both ends, hence x1 - x0 + 1 pixels starting at y × width + x0.
      // Pixels outside the spans keep the values out.image held from earlier frames.
      for (const RowSpan& c : frame.changed())
        straight_row(&r.pixels[std::size_t(c.y) * r.width + c.x0], c.x1 - c.x0 + 1, out.image.pixel(c.x0, c.y));
    }
    out.delay_num = steps[i].delay_num, out.delay_den = steps[i].delay_den;
    if (frame.whole())
      encoder.add(out);
    else
      encoder.add(out, frame.changed());
    // Counts frames from 1, so the last update reports every step done.
    progress.update(int(i + 1));
  }
  return encoder.finish();
}

std::vector<SheetTile> contact_sheet_tiles(const Sweep& sweep) {
  std::vector<SheetTile> tiles;
  // Tile i sits at i × 109/1100 + 1/2200: tile 0 at about 0.00045 and tile 10 at 1090.5/1100,
  // about 0.9914.
  for (int i = 0; i < sheet_tiles; ++i) {
    // Half a step's tenth in: a needle that truncates would otherwise sit
    // just below a mark on it.
    const double fraction = i * sheet_step + 0.5 / 1100;
    const panel::VariableValues values = sweep.at(fraction);
    std::string label;
    for (const model::VariableRange& r : sweep.ranges) {
      const auto name = sweep.labels.find(r.variable);
      char value[32];
      // Sweep::at stored the double's bits, so bit_cast reads the value back as a double.
      std::snprintf(value, sizeof value, "%.6g", std::bit_cast<double>(values.of(r.variable)));
      // A variable with no entry in labels is named by its number, and the items are joined with
      // ", ".
      label += (label.empty() ? "" : ", ") +
               (name != sweep.labels.end() ? name->second : "variable " + std::to_string(r.variable)) + ": " + value;
    }
    tiles.push_back({fraction, label});
  }
  return tiles;
}

namespace {

// A tile's caption: what it was given, then each needle's reading.
std::vector<std::string> caption_items(const SheetTile& tile, const std::vector<DrawStep>& steps) {
  std::vector<std::string> items;
  // The tile's own label comes first and is left out when empty; after it comes one item per draw
  // step that carries a reading, in draw order.
  if (!tile.label.empty()) items.push_back(tile.label);
  for (const DrawStep& step : steps) {
    if (!step.reading) continue;
    char value[32];
    std::snprintf(value, sizeof value, "%.6g", *step.reading);
    items.push_back("needle " + std::to_string(step.resource) + " reads " + value);
  }
  return items;
}

double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  // Uses the advance rather than the ink width, so a line's width is the distance the pen moves
  // across its text.
  return ext.x_advance;
}

// Items joined by ", " while they fit `width`; an item wider than a line
// alone is broken between characters (UTF-8 sequences kept whole).
std::vector<std::string> wrap(cairo_t* cr, const std::vector<std::string>& items, double width) {
  std::vector<std::string> lines;
  for (const std::string& item : items) {
    // An item joins the last line only if that line plus ", " plus the item still fits. Otherwise
    // it starts a new line, even when it would fit alone.
    if (!lines.empty() && text_width(cr, lines.back() + ", " + item) <= width) {
      lines.back() += ", " + item;
      continue;
    }
    std::string line;
    for (std::size_t i = 0; i < item.size();) {
      // UTF-8 continuation bytes have the form 10xxxxxx, so each piece is a lead byte together
      // with the matching bytes that follow it.
      std::size_t n = 1;
      while (i + n < item.size() && (std::uint8_t(item[i + n]) & 0xC0) == 0x80) ++n;
      const std::string piece = item.substr(i, n);
      // A line is closed only once it holds something, so a single character wider than the width
      // still gets a line of its own.
      if (!line.empty() && text_width(cr, line + piece) > width) lines.push_back(std::exchange(line, ""));
      line += piece;
      i += n;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

RgbaImage render_contact_sheet(GaugeRenderer& renderer, const Sweep& sweep) {
  const std::vector<SheetTile> tiles = contact_sheet_tiles(sweep);
  const int count = int(tiles.size());
  // Ceiling division: 11 tiles in 4 columns make 3 rows.
  const int rows = (count + sheet_columns - 1) / sheet_columns;
  const double unit = renderer.scale();
  const int gap = int(12 * unit), tile_w = renderer.width();
  std::vector<std::vector<DrawStep>> layouts;
  // Each layout is computed once and used both for the captions' needle readings and for drawing
  // the tile.
  for (const SheetTile& t : tiles) layouts.push_back(renderer.layout(sweep.at(t.fraction)));

  // One type size for the whole sheet: the largest, down to a floor, at
  // which no item needs breaking; the captions then wrap to the tile's width.
  Surface probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  cairo_t* measure = cairo_create(probe.get());
  cairo_select_font_face(measure, "B612", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  double size = 17 * unit;
  const auto widest_item = [&] {
    double widest = 0;
    for (int i = 0; i < count; ++i)
      for (const std::string& item : caption_items(tiles[i], layouts[i]))
        widest = std::max(widest, text_width(measure, item));
    return widest;
  };
  // The size starts at 17 units and drops one unit at a time while the widest item is wider than a
  // tile and the size is above 11 units. With unit 1 it tries 17 down to 11 and stops there even
  // if an item still overflows; wrap then breaks that item.
  for (cairo_set_font_size(measure, size); size > 11 * unit && widest_item() > tile_w;)
    cairo_set_font_size(measure, size -= unit);
  std::vector<std::vector<std::string>> captions;
  // Starts at 1 so the caption area keeps one line's height even when every caption is empty.
  std::size_t most_lines = 1;
  for (int i = 0; i < count; ++i) {
    captions.push_back(wrap(measure, caption_items(tiles[i], layouts[i]), tile_w));
    most_lines = std::max(most_lines, captions.back().size());
  }
  cairo_font_extents_t font;
  cairo_font_extents(measure, &font);
  cairo_destroy(measure);
  const double line_h = std::ceil(font.height);
  // Leaves 4 units above the first line and 4 below the last; for example, 2 lines of 20 px at
  // unit 1 give 48 px.
  const int label = int(std::ceil(most_lines * line_h + 8 * unit));
  const int tile_h = renderer.height() + label;
  // For example, tiles 300 px wide with a 12 px gap give 12 + 4 × 312 = 1260 px across.
  const int width = gap + sheet_columns * (tile_w + gap), height = gap + rows * (tile_h + gap);

  // The size is checked before the surface is allocated.
  check_pixel_budget(width, height, "the contact sheet");
  Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(sheet.get());
  cairo_set_source_rgb(cr, 0.12, 0.13, 0.14);
  cairo_paint(cr);
  // Uses the same face and size as the measuring context, so the wrapped lines fit as they were
  // measured.
  cairo_select_font_face(cr, "B612", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  Frame frame;
  for (int i = 0; i < count; ++i) {
    const double x = gap + (i % sheet_columns) * (tile_w + gap);
    // Tile i goes in column i % 4 and row i / 4, so tile 5 is column 1, row 1.
    const double y = gap + (i / sheet_columns) * (tile_h + gap);
    renderer.draw(layouts[i], frame);
    const Surface gauge = surface_from_raster(frame.raster());
    cairo_set_source_surface(cr, gauge.get(), x, y);
    cairo_paint(cr);

    // Each caption stays inside its own tile, whatever the font does.
    cairo_save(cr);
    cairo_rectangle(cr, x, y + renderer.height(), tile_w, label);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.86, 0.87, 0.88);
    double baseline = y + renderer.height() + 4 * unit + font.ascent;
    for (const std::string& line : captions[i]) {
      // Each line is centred on its tile by its own measured width.
      cairo_move_to(cr, x + (tile_w - text_width(cr, line)) / 2, baseline);
      cairo_show_text(cr, line.c_str());
      baseline += line_h;
    }
    cairo_restore(cr);
  }
  // A cairo context keeps its error status once set, so one check after all the drawing catches a
  // failure at any step.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
  return rgba_from_surface(sheet.get());
}

}  // namespace render
