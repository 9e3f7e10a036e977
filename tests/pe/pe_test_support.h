// What the reader tests share: the error a file is refused with, and the two
// parameterized suites that each topic instantiates with its own table.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/pe/pe_image.h"
#include "tests/pe/pe_builder.h"

namespace pe_test {

// Empty when the reader accepts the file and every query on it succeeds.
std::string load_error(const Bytes& file);

// A limit met exactly (accepted) and overstepped by one unit (refused).
struct EdgePair {
  const char* limit;
  Bytes (*file)(std::uint32_t over);  // over: 0 at the edge, 1 one past it
  const char* error;                  // expected in the message when over
};
inline void PrintTo(const EdgePair& p, std::ostream* os) { *os << p.limit; }

struct Malformed {
  const char* what;
  Bytes (*file)();
  const char* error;
};
inline void PrintTo(const Malformed& m, std::ostream* os) { *os << m.what; }

class EdgePairTest : public ::testing::TestWithParam<EdgePair> {};
class MalformedTest : public ::testing::TestWithParam<Malformed> {};

// Common mutations of the sample.
Bytes sample_bytes();
// The sample with SizeOfImage ending exactly at the last section's end.
Bytes compact_sample();
void set_image_size(Bytes& file, std::uint32_t size);

}  // namespace pe_test
