#include "artwork/draw_needles.h"

#include "artwork/cairo_util.h"

namespace dial {

void draw_main_needle(cairo_t* cr) {
    const MainNeedle& n = kMainNeedle;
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

void draw_sub_needle(cairo_t* cr) {
    const SubNeedle& n = kSubNeedle;
    const Vec c = centre_of(n.pivot);

    set_colour(cr, grey(n.light));
    cairo_rectangle(cr, n.tail_from, c.y - n.tail_half_height, c.x - n.tail_from,
                    2 * n.tail_half_height);
    cairo_fill(cr);

    // Pointer: narrows to a one-pixel end, the tip pixel.
    cairo_move_to(cr, c.x + n.hub_radius - 1, c.y - n.pointer_half_width);
    cairo_line_to(cr, n.tip.x, c.y - 0.5);
    cairo_line_to(cr, n.tip.x + 1, c.y - 0.5);
    cairo_line_to(cr, n.tip.x + 1, c.y + 0.5);
    cairo_line_to(cr, n.tip.x, c.y + 0.5);
    cairo_line_to(cr, c.x + n.hub_radius - 1, c.y + n.pointer_half_width);
    cairo_close_path(cr);
    cairo_fill(cr);

    set_colour(cr, grey(n.hub));
    cairo_arc(cr, c.x, c.y, n.hub_radius, 0, 2 * std::numbers::pi);
    cairo_fill(cr);

    set_colour(cr, grey(n.centre));
    cairo_rectangle(cr, n.pivot.x, n.pivot.y, 1, 1);
    cairo_fill(cr);
}

}  // namespace dial
