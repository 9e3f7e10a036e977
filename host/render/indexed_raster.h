// A palettised bitmap as a premultiplied raster: every pixel whose palette
// colour is black is the transparent background the host leaves undrawn,
// every other pixel opaque.
#pragma once
#include "host/dib/dib.h"
#include "host/render/raster.h"

namespace render {

Raster raster_from_indexed(const dib::IndexedImage& image);

}  // namespace render
