/*
 * Grades a value routine's changed reading by how far it would move its needle, and turns that
 * into a severity, an ending for the finding's message and advice matching the cause. The caller
 * builds the scale once with scale_of and passes a pointer to it, or null when the table cannot
 * place a reading. grade_reading_change starts at error and lowers the severity only for a
 * sign-only change of zero (note) or a movement below visible_degrees (warning).
 */
#include "host/check/reading_change.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace check {
namespace {

std::string degrees_text(double degrees) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", degrees);
  // %.3g keeps three significant digits, so 0.0512 prints as "0.0512 degrees"; only exactly 1
  // takes the singular.
  return std::string(text) + (degrees == 1 ? " degree" : " degrees");
}

std::string fix_for(ReadingCause cause, Severity severity) {
  if (cause == ReadingCause::base) return "compute the reading from the source variable alone, never from an address";
  // A last-bit change also goes when the routine rounds its reading, which
  // no needle shows to that bit anyway.
  return std::string(severity == Severity::warning ? "round the reading explicitly, or " : "") + "set and restore " +
         (cause == ReadingCause::x87 ? "the x87 control word" : "MXCSR") + " inside the routine";
}

}  // namespace

std::optional<model::NeedleScale> scale_of(const model::Element& needle) {
  try {
    return model::NeedleScale(needle);
  } catch (const std::runtime_error&) {
    return std::nullopt;  // the records family reports the table
  }
}

ReadingChange grade_reading_change(const model::NeedleScale* scale, double reading, double reference,
                                   ReadingCause cause) {
  ReadingChange change;
  // +0 against -0 compares equal but differs in sign, so this is caught first as a note with zero
  // degrees; a missing scale or a NaN reading keeps the default error, since no degree count can
  // be made.
  if (reading == 0 && reference == 0 && std::signbit(reading) != std::signbit(reference)) {
    change.severity = Severity::note;
    change.degrees = 0;
    change.effect = ", a difference of sign alone, which does not move the needle";
  } else if (!scale) {
    change.effect = ", and the needle's scale table cannot tell how far that moves the needle";
  } else if (std::isnan(reading) || std::isnan(reference)) {
    change.effect = ", and a reading that is not a number has no place on the needle's scale";
  } else {
    const double degrees = scale->degrees_between(reading, reference);
    change.degrees = degrees;
    if (degrees >= visible_degrees) {
      change.effect = ", which moves the needle by " + degrees_text(degrees);
    } else {
      change.severity = Severity::warning;
      change.effect = degrees == 0 ? ", which leaves the needle where it is"
                                   : ", which moves the needle by " + degrees_text(degrees) + ", too little to see";
    }
  }
  change.fix = fix_for(cause, change.severity);
  return change;
}

}  // namespace check
