// A module opened to be drawn, as render and sweep open it: loaded with the
// command's --base, read once, in a session in the host's order, and a
// renderer for each gauge --gauge chooses (a renderer refuses a module it
// cannot draw, before the command looks at any variable).
#pragma once
#include <memory>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/variable_options.h"
#include "host/model/module_model.h"
#include "host/panel/session.h"
#include "host/render/gauge_renderer.h"

namespace cli {

struct DrawnGauges {
  DrawnGauges(const PictureArgs& picture, const GaugeArg& gauge);
  panel::Host host;
  const model::Module module;
  panel::Session session;
  const std::vector<std::size_t> gauges;                          // indices into module.gauges
  std::vector<std::unique_ptr<render::GaugeRenderer>> renderers;  // one for each of `gauges`
};

}  // namespace cli
