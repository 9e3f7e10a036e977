// Draws the module's gauge the way the panel host does: the element tree in
// tree order, each element's bitmap from the module's resources (black
// transparent, in whichever palette entry), static images at their
// position, needles turned about their pivot to the scale position of the
// reading that their value routine returns from the emulated module.
#pragma once
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/model/module_model.h"
#include "host/model/needle_scale.h"
#include "host/panel/session.h"
#include "host/render/raster.h"

namespace render {

// One element ready to draw: its picture and where it goes.
struct DrawStep {
  const Picture* picture = nullptr;
  Placement where;
  std::uint32_t element = 0;      // the element's record address
  std::optional<double> reading;  // needles: what the value routine returned
  std::uint32_t resource = 0;     // its bitmap's number, as `gaugehost read` names a needle
};

// A frame drawn again and again: it remembers which pixels the last drawing
// put over the face, so the next one restores only those.
class Frame {
 public:
  const Raster& raster() const { return raster_; }
  // Whether the last drawing started from a fresh copy of the face; if not,
  // only the pixels in changed() can differ from the frame drawn before.
  bool whole() const { return whole_; }
  const std::vector<RowSpan>& changed() const { return changed_; }

 private:
  friend class GaugeRenderer;
  Raster raster_;
  std::uint64_t drawn_by_ = 0;  // the renderer whose face lies underneath; 0 none
  bool whole_ = true;
  std::vector<RowSpan> drawn_, changed_;
};

class GaugeRenderer {
 public:
  // Takes gauge `gauge`'s element tree (an index into the module's gauges)
  // from the model of the module the session talks to and decodes its
  // bitmaps, drawn `scale` times larger.
  // Refuses a model with problems, naming the first one's id (emu::Error).
  // Throws std::runtime_error (emu::Error, pe::Error included) with a
  // one-line message when the module cannot be drawn or would need more than
  // the pixel budget (host/render/pixel_budget.h).
  GaugeRenderer(panel::Session& session, const model::Module& module, int scale, std::size_t gauge = 0);

  int width() const { return base_.width; }
  int height() const { return base_.height; }
  int scale() const { return scale_; }
  std::size_t gauge() const { return gauge_; }
  // The host variables its needles read, each once, in increasing order.
  const std::vector<std::uint32_t>& variables() const { return variables_; }
  // Distinct bitmaps decoded: each is decoded once however many elements name it.
  std::size_t pictures_decoded() const { return pictures_decoded_; }

  // The leading static elements of the tree, drawn once: every frame starts
  // from this.
  const Raster& base() const { return base_; }
  // The remaining elements for the variables' values: one frame of the
  // session (update, generate, the value routines, draw), each needle
  // turned to the reading its value routine returned.
  std::vector<DrawStep> layout(const panel::VariableValues& values);
  // The same for readings a frame of the session returned.
  std::vector<DrawStep> place(const std::vector<std::optional<double>>& readings) const;
  // The same with `raw` in each needle's own variable.
  std::vector<DrawStep> layout(double raw);
  // Draws into `frame`, reusing its memory and restoring only what the
  // frame's previous drawing changed.
  void draw(const std::vector<DrawStep>& steps, Frame& frame) const;
  Raster render(const panel::VariableValues& values) {
    Frame frame;
    draw(layout(values), frame);
    return std::move(frame.raster_);
  }
  Raster render(double raw) { return render(panel::VariableValues::every(std::bit_cast<std::uint64_t>(raw))); }

 private:
  struct Element {
    bool needle = false;
    std::uint32_t address = 0, resource = 0;
    std::shared_ptr<const Picture> picture;
    Placement where;                          // a needle's without its angle
    std::optional<model::NeedleScale> scale;  // needles only
    std::size_t needle_index = 0;             // needles: index into the session's needles
  };

  panel::Session& session_;
  int scale_;
  std::size_t gauge_;
  std::vector<std::uint32_t> variables_;
  std::uint64_t id_;
  std::size_t pictures_decoded_ = 0;
  Raster base_;
  std::vector<Element> rest_;  // tree order, from the first needle on
};

// Full-screen raw value for a percentage of the host's fixed scale.
inline double raw_from_percent(double percent) { return percent / 100 * 16384; }

}  // namespace render
