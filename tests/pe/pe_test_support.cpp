/*
 * Runs a file through the reader the way the shared suites need. load_error parses the bytes,
 * reads every listed resource and maps the image 0x10000 above its preferred base, then returns
 * the error message or an empty string. The two parameterized tests compare that message with each
 * table row's expected text.
 */
#include "tests/pe/pe_test_support.h"

#include <gmock/gmock.h>

namespace pe_test {

std::string load_error(const Bytes& file) {
  try {
    const pe::Image img = pe::Image::from_bytes(file);
    for (const auto& key : img.resources()) (void)img.resource(key.type, key.id, key.language);
    (void)img.map(img.preferred_base() + 0x10000);
    return "";
  } catch (const pe::Error& e) {
    return e.what();
  }
}

Bytes sample_bytes() { return sample_dll().bytes(); }

void set_image_size(Bytes& file, std::uint32_t size) { put32(file, optional_header + 56, size); }

Bytes compact_sample() {
  Sample s = sample_dll();
  Bytes b = s.bytes();
  set_image_size(b, s.relocation_rva + s.relocation_size);
  return b;
}

TEST_P(EdgePairTest, AcceptedAtTheEdgeRefusedOnePast) {
  EXPECT_EQ(load_error(GetParam().file(0)), "");
  EXPECT_THAT(load_error(GetParam().file(1)), ::testing::HasSubstr(GetParam().error));
}

TEST_P(MalformedTest, RefusedWithOneLineMessage) {
  const std::string error = load_error(GetParam().file());
  EXPECT_THAT(error, ::testing::HasSubstr(GetParam().error));
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace pe_test
