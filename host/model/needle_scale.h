// Where a needle points for a reading: the angle, about the needle's pivot,
// of each point of its scale table, interpolated linearly between
// neighbouring points and held at the table's ends. The one place a reading
// becomes an angle: the renderer turns needles by it, the checks judge by it
// how far a reading that changes would move its needle.
//
// Between two neighbouring points the needle turns the shorter way round,
// so a table laid out counter-clockwise turns the needle counter-clockwise;
// points exactly opposite (a half turn either way) turn it clockwise, and
// points in the same direction not at all.
#pragma once
#include <vector>

#include "host/panel/records.h"

namespace model {

struct ScaleMark {
  double x = 0, y = 0;  // a point on the dial face
  double reading = 0;
};

class NeedleScale {
 public:
  // Throws std::runtime_error for an empty table or readings that do not
  // strictly increase.
  NeedleScale(double pivot_x, double pivot_y, const std::vector<ScaleMark>& marks);
  // A needle element's own table, about its position on the face.
  explicit NeedleScale(const panel::Element& needle);

  // Clockwise from straight up, in degrees. Angles are unwrapped along the
  // table, each step the shorter way: a table may run more than once
  // around the dial, either way.
  // A reading that is not a number is held at the table's start.
  double clockwise_degrees(double reading) const;
  // How far the needle turns from one reading to the other, in degrees,
  // exact even where the two angles are too close to subtract: readings a
  // last bit apart turn it by about a last bit of the reading, not by 0.
  double degrees_between(double a, double b) const;
  // Whether some neighbouring points turn the needle clockwise and others
  // counter-clockwise: a table drawn in one direction that strays the other.
  bool turns_both_ways() const;

 private:
  std::vector<double> readings_, degrees_;
  bool clockwise_ = false, counter_clockwise_ = false;
};

}  // namespace model
