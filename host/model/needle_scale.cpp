/*
 * Turns a needle's scale table into angles about its pivot and answers questions from those
 * angles. The constructor walks the marks once, unwrapping each angle from the one before it into
 * degrees_, alongside readings_, and noting which ways the steps turned. clockwise_degrees
 * interpolates within that table, degrees_between sums the turn over the segments that a span of
 * readings covers, and turns_both_ways reports the directions noted.
 */
#include "host/model/needle_scale.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace model {

namespace {

std::vector<ScaleMark> marks_of(const panel::Element& needle) {
  std::vector<ScaleMark> marks;
  for (const panel::ScaleEntry& s : needle.scale) marks.push_back({double(s.point.x), double(s.point.y), s.reading});
  return marks;
}

}  // namespace

NeedleScale::NeedleScale(double pivot_x, double pivot_y, const std::vector<ScaleMark>& marks) {
  if (marks.empty()) throw std::runtime_error("needle scale table is empty");
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const ScaleMark& m = marks[i];
    // A NaN reading after the first fails the `>` test and is refused as well.
    if (!readings_.empty() && !(m.reading > readings_.back()))
      throw std::runtime_error("needle scale readings do not increase");
    // Screen y grows downwards, so clockwise from up is atan2(dx, -dy).
    const double x = m.x - pivot_x, up = -(m.y - pivot_y);
    double degrees = std::atan2(x, up) * 180 / std::numbers::pi;
    if (degrees_.empty()) {
      // Only the first angle is brought into [0, 360); the later ones follow it unwrapped and may
      // leave that range. For example, a mark 50 pixels left of the pivot gives atan2(-50, 0) =
      // -90, which is stored as 270.
      if (degrees < 0) degrees += 360;
    } else {
      const double px = marks[i - 1].x - pivot_x, pup = -(marks[i - 1].y - pivot_y);
      // The direction, and an exact half turn, from the points themselves
      // (whole pixels: exact), not from angles whose difference rounds.
      const double cross = px * up - pup * x, dot = px * x + pup * up;
      // The remainder gives only the size of the step, within a half turn; its sign comes from the
      // cross product below.
      double step = std::remainder(degrees - degrees_.back(), 360.0);
      if (cross == 0) step = dot < 0 ? 180 : 0;
      // A negative cross product is clockwise on screen: going from up (0, 1) to right (1, 0)
      // gives cross = 0*0 - 1*1 = -1, so the step is +90.
      if (cross != 0) step = cross < 0 ? std::abs(step) : -std::abs(step);
      // A zero step, between points in the same direction, marks neither direction.
      if (step > 0) clockwise_ = true;
      if (step < 0) counter_clockwise_ = true;
      degrees = degrees_.back() + step;
    }
    readings_.push_back(m.reading);
    degrees_.push_back(degrees);
  }
}

NeedleScale::NeedleScale(const panel::Element& needle)
    : NeedleScale(needle.position.x, needle.position.y, marks_of(needle)) {}

double NeedleScale::clockwise_degrees(double reading) const {
  // The negated test sends a NaN reading to the first angle.
  if (!(reading > readings_.front())) return degrees_.front();
  if (reading >= readings_.back()) return degrees_.back();
  // The ends are already handled, so `i` lies between 1 and size-1. For example, readings 0, 10,
  // 20 at 0, 90 and 180 degrees: reading 15 gives i = 2, t = 0.5, and 135 degrees.
  const auto next = std::upper_bound(readings_.begin(), readings_.end(), reading);
  const std::size_t i = std::size_t(next - readings_.begin());
  const double t = (reading - readings_[i - 1]) / (readings_[i] - readings_[i - 1]);
  return degrees_[i - 1] + t * (degrees_[i] - degrees_[i - 1]);
}

double NeedleScale::degrees_between(double a, double b) const {
  // Each reading as clockwise_degrees places it: held at the ends, a reading
  // that is not a number at the start.
  const auto held = [&](double r) {
    return !(r > readings_.front()) ? readings_.front() : std::min(r, readings_.back());
  };
  const double low = std::min(held(a), held(b)), high = std::max(held(a), held(b));
  double turn = 0;
  // Adds up each segment's share of the span instead of subtracting two interpolated angles. With
  // the table above, 5 to 15 takes 45 from each segment, 90 in all. Segments that turn opposite
  // ways cancel before the abs.
  for (std::size_t i = 1; i < readings_.size(); ++i) {
    const double from = std::max(low, readings_[i - 1]), to = std::min(high, readings_[i]);
    if (to > from) turn += (to - from) / (readings_[i] - readings_[i - 1]) * (degrees_[i] - degrees_[i - 1]);
  }
  return std::abs(turn);
}

bool NeedleScale::turns_both_ways() const { return clockwise_ && counter_clockwise_; }

}  // namespace model
