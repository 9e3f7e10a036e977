/*
 * Thin cairo helpers that scale the dial's 0..255 colours to cairo's 0..1 channels. They draw
 * bars, ring sectors and centred text using the up-is-zero, clockwise angles of geometry.h.
 */
#include "artwork/cairo_util.h"

#include <string>

namespace artwork {

void set_colour(cairo_t* cr, Colour c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void add_stop(cairo_pattern_t* p, double offset, Colour c, double alpha) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// The save and restore keep the butt cap and line width out of the caller's later strokes. Butt
// caps make the bar end exactly at span.inner and span.outer.
void radial_bar(cairo_t* cr, Vec c, double degrees, Span span, double width) {
  const Vec a = polar(c, degrees, span.inner);
  const Vec b = polar(c, degrees, span.outer);
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, a.x, a.y);
  cairo_line_to(cr, b.x, b.y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void ring_sector(cairo_t* cr, Vec c, double from, double to, Span span) {
  // cairo measures angles from +x, clockwise on screen; ours start at up.
  const double a0 = radians(from - 90), a1 = radians(to - 90);
  cairo_new_path(cr);
  cairo_arc(cr, c.x, c.y, span.outer, a0, a1);
  // The outer arc runs clockwise from a0 to a1 and the inner arc runs back from a1 to a0, giving
  // one closed outline. For example, from 0 to 90 gives cairo angles -90° to 0°, the top-right
  // quarter.
  cairo_arc_negative(cr, c.x, c.y, span.inner, a1, a0);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void centred_text(cairo_t* cr, std::string_view text, Vec at, double size) {
  const std::string s(text);
  cairo_select_font_face(cr, "B612", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  // The ink box's centre lies at bearing plus half the extent from the origin. Subtracting that
  // from `at` centres the ink, and rounding keeps the origin on a whole pixel.
  const double x = std::round(at.x - (e.x_bearing + e.width / 2));
  const double y = std::round(at.y - (e.y_bearing + e.height / 2));
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
  // show_text leaves a current point behind; clearing the path keeps the next drawing from
  // starting at it.
  cairo_new_path(cr);
}

}  // namespace artwork
