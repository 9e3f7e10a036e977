/*
 * Draws one gauge of a module. The constructor decodes each distinct bitmap once. It composites
 * the leading run of static elements into a base raster and keeps every element from the first
 * needle on for the per-frame work. layout runs one session frame to get readings, place turns
 * those readings into draw steps with needle angles, and draw composites the steps into a Frame. A
 * Frame records which renderer drew it last and the row spans that drawing covered, so the next
 * draw by the same renderer restores only those spans from the base.
 */
#include "host/render/gauge_renderer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "host/dib/dib.h"
#include "host/emu/format.h"
#include "host/panel/protocol.h"
#include "host/render/indexed_raster.h"
#include "host/render/pixel_budget.h"

namespace render {
namespace {

Picture load_picture(const panel::Host& host, const model::Element& e) {
  const auto data = host.image().resource(pe::resource_type::bitmap, e.resource, panel::bitmap_language);
  if (!data)
    throw std::runtime_error("element at " + emu::hex(e.address) + " names bitmap " + std::to_string(e.resource) +
                             ", which the module lacks");
  try {
    return Picture(raster_from_indexed(dib::decode_dib(*data)));
  } catch (const emu::Error&) {
    // Every emu::Error is also a std::runtime_error, so this handler must come first: it passes
    // the error on unchanged with its code, and only other errors get the bitmap number put in
    // front.
    throw;
  } catch (const std::runtime_error& err) {
    throw std::runtime_error("bitmap " + std::to_string(e.resource) + ": " + err.what());
  }
}

// Ids start at 1, so a Frame's drawn_by_ of 0 never matches a renderer. The counter is atomic, so
// renderers built on different threads still get distinct ids.
std::uint64_t next_renderer_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

GaugeRenderer::GaugeRenderer(panel::Session& session, const model::Module& module, int scale, std::size_t gauge)
    : session_(session), scale_(scale), gauge_(gauge), id_(next_renderer_id()) {
  if (scale < 1) throw std::invalid_argument("scale must be at least 1");
  if (!module.problems.empty()) {
    const model::Finding& first = module.problems.front();
    throw emu::Error(first.id, first.id + ": " + first.message);
  }
  const std::vector<model::Gauge>& gauges = module.gauges;
  if (gauges.empty()) throw std::runtime_error("the module lists no gauge");
  if (gauge >= gauges.size()) throw std::invalid_argument("no such gauge");

  const panel::Host& host = session.host();
  std::map<std::uint32_t, std::shared_ptr<const Picture>> decoded;
  std::vector<Element> elements;
  // The session lists needles gauge by gauge.
  std::size_t needles = 0;
  // Each needle of an earlier gauge adds 1. If gauge 0 has two needles, gauge 1's first needle
  // gets needle_index 2, which is its slot in the session's readings.
  for (const panel::SessionNeedle& n : session.needles()) needles += n.gauge < gauge;
  std::int64_t width = 0, height = 0, drawn = 0;
  // The walker has seen to it that every element is a static image or a needle.
  for (const model::Element& view : gauges[gauge].elements) {
    Element e;
    e.needle = view.is_needle();
    e.address = view.address;
    e.resource = view.resource;
    // operator[] inserts an empty pointer the first time a resource number is seen, so several
    // elements that name one bitmap share a single decoded Picture.
    auto& picture = decoded[view.resource];
    if (!picture) picture = std::make_shared<const Picture>(load_picture(host, view));
    e.picture = picture;
    // Every element is drawn whole at the scale, each frame for a needle.
    drawn += std::int64_t(picture->width()) * picture->height() * scale * scale;
    check_pixel_budget(drawn, 1, "drawing the gauge's elements");
    // The pivot is the anchor in the picture, the position is the target on the face, the angle
    // starts at 0, and the scale is the drawing scale.
    e.where = {double(view.pivot.x), double(view.pivot.y), double(view.position.x), double(view.position.y), 0,
               double(scale)};
    if (e.needle) {
      e.needle_index = needles++;
      variables_.push_back(view.source_id);
      try {
        e.scale.emplace(view);
      } catch (const std::runtime_error& err) {
        throw std::runtime_error("needle at " + emu::hex(view.address) + ": " + err.what());
      }
    } else {
      // The gauge is as large as its static pictures reach.
      width = std::max(width, std::int64_t(view.position.x) - view.pivot.x + picture->width());
      height = std::max(height, std::int64_t(view.position.y) - view.pivot.y + picture->height());
    }
    elements.push_back(std::move(e));
  }
  std::sort(variables_.begin(), variables_.end());
  variables_.erase(std::unique(variables_.begin(), variables_.end()), variables_.end());
  pictures_decoded_ = decoded.size();
  // This also rejects a gauge made only of needles, whose extent stays 0.
  if (width <= 0 || height <= 0) throw std::runtime_error("the gauge has no static picture");
  check_pixel_budget(width * scale, height * scale, "the gauge");

  // The budget check above keeps each side within max_pixels, so both sides fit in an int.
  base_ = Raster(int(width * scale), int(height * scale));
  std::size_t i = 0;
  // Only the leading statics go into the base. From the first needle on, every element goes to
  // rest_, later statics included, because they lie above a needle and must be drawn again each
  // frame.
  for (; i < elements.size() && !elements[i].needle; ++i) composite(base_, *elements[i].picture, elements[i].where);
  rest_.assign(std::make_move_iterator(elements.begin() + std::ptrdiff_t(i)), std::make_move_iterator(elements.end()));
}

std::vector<DrawStep> GaugeRenderer::layout(double raw) {
  // The bit pattern goes in unchanged, NaN payloads included.
  return layout(panel::VariableValues::every(std::bit_cast<std::uint64_t>(raw)));
}

std::vector<DrawStep> GaugeRenderer::layout(const panel::VariableValues& values) {
  return place(session_.frame(values, true));
}

std::vector<DrawStep> GaugeRenderer::place(const std::vector<std::optional<double>>& readings) const {
  std::vector<DrawStep> steps;
  for (const Element& e : rest_) {
    // The step's reading stays empty and its angle stays 0 for a static element.
    DrawStep step{e.picture.get(), e.where, e.address, {}, e.resource};
    if (e.needle) {
      // at() throws if the session returned fewer readings than this needle's index needs.
      const std::optional<double>& reading = readings.at(e.needle_index);
      // A session that passes over faults gives no reading where one failed.
      if (!reading) throw std::runtime_error("the needle at " + emu::hex(e.address) + " has no reading to draw");
      step.reading = *reading;
      // Needle bitmaps point to the right, which is 90 degrees from up.
      step.where.clockwise_degrees = e.scale->clockwise_degrees(*step.reading) - 90;
    }
    steps.push_back(step);
  }
  return steps;
}

void GaugeRenderer::draw(const std::vector<DrawStep>& steps, Frame& frame) const {
  Raster& r = frame.raster_;
  // The frame starts over from a full copy of the base when it is new (drawn_by_ 0) or another
  // renderer drew it last.
  frame.whole_ = frame.drawn_by_ != id_;
  if (frame.whole_) {
    r.width = base_.width, r.height = base_.height;
    r.pixels.assign(base_.pixels.begin(), base_.pixels.end());
    frame.drawn_by_ = id_;
    frame.drawn_.clear();
  } else {
    // Each span covers row y from x0 to x1 inclusive. Base and frame have the same width, so the
    // same offset addresses the same pixel in both.
    for (const RowSpan& s : frame.drawn_) {
      const std::size_t at = std::size_t(s.y) * r.width + s.x0;
      std::memcpy(&r.pixels[at], &base_.pixels[at], std::size_t(s.x1 - s.x0 + 1) * sizeof(Pixel));
    }
  }
  // What the last drawing put down is restored; what this one puts down is new.
  frame.changed_.swap(frame.drawn_);
  frame.drawn_.clear();
  for (const DrawStep& s : steps) composite(r, *s.picture, s.where, &frame.drawn_);
  frame.changed_.insert(frame.changed_.end(), frame.drawn_.begin(), frame.drawn_.end());
}

}  // namespace render
