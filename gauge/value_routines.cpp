// The needles' value routines: the host calls them with the needle's source
// variable after writing its current value.
#include "gauge.h"
#include "reading_math.h"

// Branches, not if-conversion: GCC would otherwise select between the reading
// and 0 through integer register pairs and a stack round trip.
#define STRAIGHT_BRANCHES __attribute__((optimize("no-if-conversion", "no-if-conversion2")))

extern "C" {

STRAIGHT_BRANCHES double __stdcall MainNeedleReading(const HostVariable* source) {
  return reading::main_needle(reading::read_raw(&source->value));
}

STRAIGHT_BRANCHES double __stdcall SubDialReading(const HostVariable* source) {
  return reading::sub_dial(reading::read_raw(&source->value));
}

}  // extern "C"
