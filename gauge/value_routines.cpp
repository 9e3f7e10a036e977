// The needles' value routines: the host calls them with the needle's source
// variable after writing its current value.
#include "gauge.h"
#include "reading_math.h"

namespace {
// Once the source's address is in a register, the routine's own argument
// word on the stack is free: it keeps the host's MXCSR while the reading is
// computed.
reading::SseSave& argument_word(const HostVariable*& source) {
  static_assert(sizeof source == sizeof(reading::SseSave));
  return *reinterpret_cast<reading::SseSave*>(&source);
}
}  // namespace

extern "C" {

long double __stdcall MainNeedleReading(const HostVariable* source) {
  return reading::main_needle(&source->value, argument_word(source));
}

long double __stdcall SubDialReading(const HostVariable* source) {
  return reading::sub_dial(&source->value, argument_word(source));
}

}  // extern "C"
