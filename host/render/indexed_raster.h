// A palettised bitmap as a premultiplied raster: palette entry 0 is the
// transparent background the host leaves undrawn, every other entry opaque.
#pragma once
#include "imaging/dib.h"
#include "preview/raster.h"

namespace preview {

Raster raster_from_indexed(const IndexedImage& image);

}  // namespace preview
