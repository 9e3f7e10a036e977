#include "artwork/draw_needles.h"

#include "artwork/cairo_util.h"

namespace artwork {

void draw_main_needle(cairo_t* cr) {
  const MainNeedle& n = main_needle;
  const double mid = n.pivot.y + 0.5;

  set_colour(cr, grey(n.marker));
  cairo_rectangle(cr, n.pivot.x, n.pivot.y, 1, 1);
  cairo_fill(cr);

  // A bar lit along its centre line, so it reads as a ridge.
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, 0, 0, n.height);
  add_stop(shade, 0.0, grey(n.edge));
  add_stop(shade, 0.5, grey(n.ridge));
  add_stop(shade, 1.0, grey(n.edge));
  cairo_set_source(cr, shade);
  // The point lies half a pixel past the last column, so the tip pixel on
  // the pivot's row is well covered and its neighbours are not.
  cairo_move_to(cr, n.body_from, 0);
  cairo_line_to(cr, n.taper_from, 0);
  cairo_line_to(cr, n.tip.x + 1.5, mid);
  cairo_line_to(cr, n.taper_from, n.height);
  cairo_line_to(cr, n.body_from, n.height);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_pattern_destroy(shade);
}

namespace {

// A bar along the row through `mid`, `half` pixels either side of it from
// x0 to taper_x, then `tip_half` either side on to end_x.
void pointer_path(cairo_t* cr, double mid, double x0, double taper_x, double end_x, double half, double tip_half) {
  cairo_rectangle(cr, x0, mid - half, taper_x - x0, 2 * half);
  cairo_rectangle(cr, taper_x, mid - tip_half, end_x - taper_x, 2 * tip_half);
}

}  // namespace

void draw_sub_needle(cairo_t* cr) {
  const SubNeedle& n = sub_needle;
  const Vec c = centre_of(n.pivot);

  set_colour(cr, grey(n.light));
  cairo_rectangle(cr, n.tail_from, c.y - n.tail_half_height, c.x - n.tail_from, 2 * n.tail_half_height);
  cairo_fill(cr);

  // Pointer: a light body in a dark rim, so that its edges show where it
  // lies over a light tick; it narrows toward the tip. The rim stops one
  // column short, leaving the tip pixel alone in the last column.
  const double from = c.x, end = n.tip.x + 1;
  set_colour(cr, grey(n.rim));
  pointer_path(cr, c.y, from, n.taper_from, end - 1, n.pointer_half_width + n.rim_width,
               n.tip_half_width + n.rim_width);
  cairo_fill(cr);
  set_colour(cr, grey(n.light));
  pointer_path(cr, c.y, from, n.taper_from, end, n.pointer_half_width, n.tip_half_width);
  cairo_fill(cr);

  set_colour(cr, grey(n.hub));
  cairo_arc(cr, c.x, c.y, n.hub_radius, 0, 2 * std::numbers::pi);
  cairo_fill(cr);

  set_colour(cr, grey(n.centre));
  cairo_rectangle(cr, n.pivot.x, n.pivot.y, 1, 1);
  cairo_fill(cr);
}

}  // namespace artwork
