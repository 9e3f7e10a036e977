#pragma once

#include <cairo.h>

namespace artwork {

// Each paints its needle, pointing right from its pivot, onto a surface of
// the needle's size cleared to transparent black.
void draw_main_needle(cairo_t* cr);
void draw_sub_needle(cairo_t* cr);

}  // namespace artwork
