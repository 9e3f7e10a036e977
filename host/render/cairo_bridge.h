// Moving pictures between the renderer's rasters and Cairo image surfaces
// (premultiplied ARGB32 in native byte order).
#pragma once
#include <cairo.h>

#include <memory>

#include "host/render/raster.h"
#include "host/render/rgba_image.h"

namespace render {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A new ARGB32 surface holding the raster.
Surface surface_from_raster(const Raster& raster);
// A straight-alpha copy of an ARGB32 surface.
RgbaImage rgba_from_surface(cairo_surface_t* surface);

}  // namespace render
