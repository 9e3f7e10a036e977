/*
 * Opens a module for drawing and makes one renderer for each chosen gauge.
 */
#include "host/cli/drawn_gauges.h"

// Members start in declaration order: module reads through host, and session needs both.
cli::DrawnGauges::DrawnGauges(const PictureArgs& picture, const GaugeArg& gauge)
    : host(picture.module.file, picture.module.host_options()),
      module(model::read_module(host, picture.module.file)),
      session(host, module),
      gauges(gauge.chosen(module, true)) {
  // renderers[i] draws gauges[i].
  for (std::size_t g : gauges)
    renderers.push_back(std::make_unique<render::GaugeRenderer>(session, module, picture.scale, g));
}
