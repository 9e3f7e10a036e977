// Turns the anti-aliased drawings into the palettised pictures the module
// carries.
#pragma once

#include <cairo.h>

#include "host/dib/dib.h"

namespace artwork {

// The face: entry 0 black for every pixel outside the disc and none inside,
// entries 1..127 the face's colours (none darker than darkest), 128..255
// black. Reduced without dithering, so ticks and figures keep clean edges.
dib::IndexedImage reduce_face(cairo_surface_t* face);

// A needle over the grey ramp (entry i is grey level i): barely covered edge
// pixels become 0, the host's transparent black; every other pixel keeps a
// grey level of at least darkest's.
dib::IndexedImage reduce_needle(cairo_surface_t* needle);

// Whether face pixel (x, y) lies on the disc: its centre within the disc's
// radius of the centre pixel's centre.
bool on_disc(int x, int y);

}  // namespace artwork
