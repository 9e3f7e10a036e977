// How much it matters that a value routine's reading changes with the
// host's floating-point state or with where the module is loaded: as much
// as the needle the reading drives would move.
#pragma once
#include <optional>
#include <string>

#include "host/check/check.h"
#include "host/model/needle_scale.h"

namespace check {

// A needle that turns less than this shows no change on the panel.
inline constexpr double visible_degrees = 0.1;

// What made the reading change, which decides how to fix it.
enum class ReadingCause { x87, mxcsr, base };

struct ReadingChange {
  Severity severity = Severity::error;
  std::optional<double> degrees;  // absent when the scale cannot place a reading
  std::string effect;             // what the needle does, to end the finding's message
  std::string fix;
};

// The needle's scale, or none when its table cannot place a reading.
std::optional<model::NeedleScale> scale_of(const model::Element& needle);

// `scale` is null when the needle's table cannot place any reading (the
// records family reports why): then the change counts as visible.
ReadingChange grade_reading_change(const model::NeedleScale* scale, double reading, double reference,
                                   ReadingCause cause);

}  // namespace check
