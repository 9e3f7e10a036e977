// The module behaves the same wherever the host loads it.
#include <gtest/gtest.h>

#include "abi/layout.h"
#include "loaded_gauge.h"

namespace {

// Everything observable in one lifecycle plus a few readings, with every
// word that points into the image made relative to the base.
std::vector<std::uint64_t> lifecycle_trace(std::uint32_t base) {
  LoadedGauge g(panel::Options{.base = base});
  EXPECT_EQ(g.host.base(), base);
  const std::uint32_t size = g.host.image().image_size();
  // Because `word - base` is unsigned, words below `base` wrap past `size` and stay absolute. Only
  // words inside the image become offsets, tagged with bit 32 so they cannot equal an absolute
  // word. For example, with base 0x400000 and size 0x10000, 0x400010 becomes 0x1'00000010, and
  // 0x3FFFFF stays 0x3FFFFF.
  auto relative = [&](std::uint32_t word) -> std::uint64_t {
    return word - base < size ? (1ull << 32) | (word - base) : word;
  };
  std::vector<std::uint64_t> trace;
  for (std::uint32_t routine : layout::gauge_header::routines) {
    g.host.clear_calls();
    g.call(routine);
    for (const panel::ServiceCall& c : g.host.calls()) {
      trace.push_back(c.entry);
      for (std::uint32_t a : c.args) trace.push_back(relative(a));
    }
  }
  for (const panel::Element& e : g.gauge.elements) {
    for (std::uint32_t word : {e.address, e.owner, e.children_address, e.failures_address, e.value_routine,
                               e.scale_address, e.resource, e.flags})
      trace.push_back(relative(word));
    // Readings are stored as raw bit patterns, so NaN, -0 and the -1.0 input compare exactly.
    if (e.kind == layout::element::kind_needle)
      for (double raw : {0.0, 15990.0, 20000.0, -1.0})
        trace.push_back(std::bit_cast<std::uint64_t>(g.host.call_value_routine(e.address, raw)));
  }
  return trace;
}

TEST(Relocation, LoadedAboveOrBelowItsPreferredBaseTheModuleBehavesTheSame) {
  const std::uint32_t preferred = panel::Host(GAUGE_FILE).image().preferred_base();
  const std::vector<std::uint64_t> expected = lifecycle_trace(preferred);
  // Guards against an almost empty trace making the comparison below meaningless.
  ASSERT_GT(expected.size(), 20u);
  // One base is far above the preferred base and one is 0x400000. The ASSERT fails if the image
  // prefers either of them.
  for (std::uint32_t base : {preferred + 0x2345'0000u, 0x0040'0000u}) {
    SCOPED_TRACE(base);
    ASSERT_NE(base, preferred);
    EXPECT_EQ(lifecycle_trace(base), expected);
  }
}

}  // namespace
