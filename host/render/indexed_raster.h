// A palettised bitmap as a premultiplied raster: palette entry 0 is the
// transparent background the host leaves undrawn, every other entry opaque.
#pragma once
#include "host/dib/dib.h"
#include "host/render/raster.h"

namespace render {

Raster raster_from_indexed(const dib::IndexedImage& image);

}  // namespace render
