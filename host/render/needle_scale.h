// Where a needle points for a reading: the angle, about the needle's pivot,
// of each point of its scale table, interpolated linearly between
// neighbouring points and held at the table's ends.
#pragma once
#include <vector>

namespace render {

struct ScaleMark {
  double x = 0, y = 0;  // a point on the dial face
  double reading = 0;
};

class NeedleScale {
 public:
  // Throws std::runtime_error for an empty table or readings that do not
  // strictly increase.
  NeedleScale(double pivot_x, double pivot_y, const std::vector<ScaleMark>& marks);

  // Clockwise from straight up, in degrees. Angles are unwrapped so they
  // grow with the reading: a table may run more than once around the dial.
  // A reading that is not a number is held at the table's start.
  double clockwise_degrees(double reading) const;

 private:
  std::vector<double> readings_, degrees_;
};

}  // namespace render
