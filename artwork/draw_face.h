#pragma once

#include <cairo.h>

namespace artwork {

// Paints the dial face, anti-aliased, onto a face_width x face_height surface
// cleared to transparent black; nothing is painted outside the disc.
void draw_face(cairo_t* cr);

}  // namespace artwork
