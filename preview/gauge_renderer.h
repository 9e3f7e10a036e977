// Draws the module's gauge the way the panel host does: the element tree in
// tree order, each element's bitmap from the module's resources (palette
// entry 0 transparent), static images at their position, needles turned
// about their pivot to the scale position of the reading that their value
// routine returns from the emulated module.
#pragma once
#include <optional>
#include <vector>

#include "host/emu/host.h"
#include "preview/needle_scale.h"
#include "preview/raster.h"

namespace preview {

// One element ready to draw: its picture and where it goes.
struct DrawStep {
  const Raster* picture = nullptr;
  Placement where;
};

class GaugeRenderer {
 public:
  // Reads the first gauge's element tree and decodes its bitmaps, drawn
  // `scale` times larger. Throws std::runtime_error (emu::Error, pe::Error
  // included) with a one-line message when the module cannot be drawn.
  GaugeRenderer(emu::Host& host, int scale);

  int width() const { return base_.width; }
  int height() const { return base_.height; }
  int scale() const { return scale_; }

  // The leading static elements of the tree, drawn once: every frame starts
  // from a copy of this.
  const Raster& base() const { return base_; }
  // The remaining elements for the host variable's raw value (16384 = 100 %),
  // each needle's value routine run in the emulator.
  std::vector<DrawStep> layout(double raw);
  // Draws into `frame`, reusing its memory.
  void draw(const std::vector<DrawStep>& steps, Raster& frame) const;
  Raster render(double raw) {
    Raster frame;
    draw(layout(raw), frame);
    return frame;
  }

 private:
  struct Element {
    bool needle = false;
    std::uint32_t address = 0;
    Raster picture;
    Placement where;                // a needle's without its angle
    std::optional<NeedleScale> scale;  // needles only
  };

  emu::Host& host_;
  int scale_;
  Raster base_;
  std::vector<Element> rest_;  // tree order, from the first needle on
};

// Full-screen raw value for a percentage of the host's fixed scale.
inline double raw_from_percent(double percent) { return percent / 100 * 16384; }

}  // namespace preview
