/*
 * Builds a needle's angle table from scale marks: each mark's angle about the pivot, clockwise
 * from up, made non-decreasing, then interpolated linearly by reading.
 */
#include "host/render/needle_scale.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace render {

NeedleScale::NeedleScale(double pivot_x, double pivot_y, const std::vector<ScaleMark>& marks) {
  if (marks.empty()) throw std::runtime_error("needle scale table is empty");
  for (const ScaleMark& m : marks) {
    if (!readings_.empty() && !(m.reading > readings_.back()))
      throw std::runtime_error("needle scale readings do not increase");
    // Screen y grows downwards, so clockwise from up is atan2(dx, -dy).
    double degrees = std::atan2(m.x - pivot_x, -(m.y - pivot_y)) * 180 / std::numbers::pi;
    // The first angle is put in [0, 360), and each later one is raised by 360 until it is no
    // smaller than the one before. Marks at 350 then 10 give 350 and 370.
    if (degrees_.empty()) {
      if (degrees < 0) degrees += 360;
    } else {
      while (degrees < degrees_.back()) degrees += 360;
    }
    readings_.push_back(m.reading);
    degrees_.push_back(degrees);
  }
}

double NeedleScale::clockwise_degrees(double reading) const {
  // The negated comparison also sends NaN to the first angle.
  if (!(reading > readings_.front())) return degrees_.front();
  if (reading >= readings_.back()) return degrees_.back();
  // Here front < reading < back, so the first larger reading has index i from 1 to size - 1, and
  // both neighbours exist.
  const auto next = std::upper_bound(readings_.begin(), readings_.end(), reading);
  const std::size_t i = std::size_t(next - readings_.begin());
  const double t = (reading - readings_[i - 1]) / (readings_[i] - readings_[i - 1]);
  return degrees_[i - 1] + t * (degrees_[i] - degrees_[i - 1]);
}

}  // namespace render
