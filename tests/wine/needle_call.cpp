/*
 * Calls one needle's value routine the way the host does and collects what went wrong. The routine
 * pointer must land in a code section, the raw value goes into the needle's source variable, the
 * call gets that variable's address, and the whole needle record is compared before and after.
 * Each problem adds a "; ..." fragment, so an empty string means none was seen.
 */
#include "needle_call.h"

#include <cstring>

#include "abi/layout.h"
#include "checked_call.h"

namespace L = layout;

NeedleCall call_needle(const LoadedModule& m, std::uint32_t needle, std::uint64_t raw_bits) {
  NeedleCall result;
  std::uint32_t routine = m.word(needle + L::needle::value_routine);
  if (m.section_kind(routine) != "code") {
    result.problems = "; value routine is not code";
    return result;
  }
  // Two 32-bit stores: a double copied through the x87 could be rounded.
  auto* value = reinterpret_cast<volatile std::uint32_t*>(needle + L::needle::source_value);
  value[0] = static_cast<std::uint32_t>(raw_bits);
  value[1] = static_cast<std::uint32_t>(raw_bits >> 32);

  // The snapshot is taken after the raw value is written, so only a change made during the
  // routine's call counts as a changed record.
  unsigned char before[L::needle::size];
  std::memcpy(before, reinterpret_cast<const void*>(needle), sizeof before);
  CallResult call = call_value_routine(reinterpret_cast<const void*>(routine), needle + L::needle::source);
  result.reading_bits = call.st0_bits;
  if (call.stack_delta != 0) result.problems += "; stack off by " + std::to_string(call.stack_delta) + " bytes";
  if (std::memcmp(before, reinterpret_cast<const void*>(needle), sizeof before) != 0)
    result.problems += "; the needle record changed";
  return result;
}
