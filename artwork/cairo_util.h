// Small cairo helpers shared by the face and needle drawings.
#pragma once

#include <cairo.h>

#include <string_view>

#include "artwork/geometry.h"

namespace artwork {

void set_colour(cairo_t* cr, Colour c, double alpha = 1.0);
void add_stop(cairo_pattern_t* p, double offset, Colour c, double alpha = 1.0);

// A straight bar along the ray at `degrees` from c, between two radii.
void radial_bar(cairo_t* cr, Vec c, double degrees, Span span, double width);

// An annular sector between two angles (clockwise from `from` to `to`).
void ring_sector(cairo_t* cr, Vec c, double from, double to, Span span);

// Upright B612 Bold text whose ink box is centred on `at`; the origin snaps
// to whole pixels so stems stay crisp.
void centred_text(cairo_t* cr, std::string_view text, Vec at, double size);

}  // namespace artwork
