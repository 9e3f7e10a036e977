// The sparse zlib writer, checked by zlib's own decoder: every stream must
// inflate to the data, whatever the ranges and runs, and its Huffman codes
// must stay within deflate's limits when the byte counts are skewed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <stdexcept>

#include "host/render/sparse_deflate.h"

namespace {

using render::ByteRange;

std::vector<std::uint8_t> round_trip(const std::vector<std::uint8_t>& data, const std::vector<ByteRange>& ranges) {
  std::vector<std::uint8_t> packed = {0xAB};  // appended to, not replaced
  render::sparse_zlib(data, ranges, packed);
  EXPECT_EQ(packed.front(), 0xAB);
  std::vector<std::uint8_t> out(data.size() + 16);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, packed.data() + 1, uLong(packed.size() - 1)), Z_OK);
  out.resize(size);
  return out;
}

// Bytes that are zero outside `ranges`, and inside them noise, runs of one
// byte and repeated pixels.
std::vector<std::uint8_t> sparse(std::size_t size, const std::vector<ByteRange>& ranges, unsigned seed) {
  std::vector<std::uint8_t> data(size);
  for (const ByteRange& r : ranges)
    for (std::size_t i = r.begin; i < r.end; ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned kind = (i / 37) % 3;
      data[i] = kind == 0 ? std::uint8_t(seed >> 16) : kind == 1 ? 0x5A : std::uint8_t(i % 4 * 50 + 1);
    }
  return data;
}

TEST(SparseDeflate, InflatesToTheDataForEveryShapeOfRangesAndRuns) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<ByteRange> ranges;
  };
  const std::vector<Case> cases = {
      {"empty", 0, {}},
      {"one zero", 1, {}},
      {"two zeros", 2, {}},
      {"a run of 258", 258, {}},
      {"a run of 259", 259, {}},
      {"a run of 260", 260, {}},
      {"a run of 261", 261, {}},
      {"long zeros", 100'000, {}},
      {"all data", 5'000, {{0, 5'000}}},
      {"at both ends", 4'000, {{0, 3}, {3'990, 4'000}}},
      {"touching", 2'000, {{10, 20}, {20, 700}, {700, 701}}},
      {"empty ranges", 600, {{5, 5}, {300, 300}}},
      {"rows of a frame", 60'000, {{1'000, 1'080}, {2'201, 2'290}, {3'400, 3'499}, {40'000, 41'000}}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> data = sparse(c.size, c.ranges, 7);
    EXPECT_EQ(round_trip(data, c.ranges), data) << c.name;
  }
}

// The same bytes again near and far back: matched up to deflate's window
// of 32768 bytes (exactly that far included), never beyond it.
TEST(SparseDeflate, RepeatsAreFoundWithinTheWindowOnly) {
  const std::vector<std::uint8_t> block = sparse(300, {{0, 300}}, 11);
  const auto with_blocks_at = [&](std::vector<std::size_t> places) {
    std::pair<std::vector<std::uint8_t>, std::vector<ByteRange>> d{std::vector<std::uint8_t>(80'000), {}};
    for (const std::size_t at : places) {
      std::copy(block.begin(), block.end(), d.first.begin() + std::ptrdiff_t(at));
      d.second.push_back({at, at + block.size()});
    }
    return d;
  };
  const auto packed_size = [](const auto& d) {
    std::vector<std::uint8_t> out;
    render::sparse_zlib(d.first, d.second, out);
    return out.size();
  };
  const auto all = with_blocks_at({0, 1'000, 1'000 + 32'768, 1'000 + 32'768 + 32'769});
  EXPECT_EQ(round_trip(all.first, all.second), all.first);
  const std::size_t one = packed_size(with_blocks_at({0}));
  EXPECT_LT(packed_size(with_blocks_at({0, 1'000})), one + 40) << "a copy 1000 bytes on is not a match";
  EXPECT_LT(packed_size(with_blocks_at({0, 32'768})), one + 40) << "a copy 32768 bytes on is not a match";
  EXPECT_GT(packed_size(with_blocks_at({0, 32'769})), one + 100) << "a copy past the window is matched";
}

// Literal counts growing by 1.65 each give a Huffman code 24 bits deep:
// the lengths must be held to deflate's 15 and still form a whole code.
// Each byte differs from the one before and the one a pixel before, so
// that no run takes a literal's place.
TEST(SparseDeflate, HoldsSkewedCodesToFifteenBits) {
  std::vector<std::size_t> left(26);
  for (std::size_t s = 1; s < left.size(); ++s) left[s] = std::size_t(std::lround(std::pow(1.65, double(s - 1))));
  std::vector<std::uint8_t> data;
  for (;;) {
    int pick = -1;
    for (int s = 1; s < int(left.size()); ++s) {
      const std::uint8_t byte = std::uint8_t(s * 7);
      const std::size_t n = data.size();
      if (!left[s] || (n >= 1 && data[n - 1] == byte) || (n >= 4 && data[n - 4] == byte)) continue;
      if (pick < 0 || left[s] > left[std::size_t(pick)]) pick = s;
    }
    if (pick < 0) break;  // what is left of the commonest byte would repeat
    --left[std::size_t(pick)];
    data.push_back(std::uint8_t(pick * 7));
  }
  ASSERT_GT(data.size(), 400'000u);
  EXPECT_EQ(round_trip(data, {{0, data.size()}}), data);
}

TEST(SparseDeflate, RefusesRangesOutOfOrderOrOutsideTheData) {
  const std::vector<std::uint8_t> data(100);
  for (const std::vector<ByteRange>& bad :
       std::vector<std::vector<ByteRange>>{{{50, 60}, {40, 45}}, {{10, 5}}, {{90, 101}}, {{0, 10}, {5, 20}}}) {
    std::vector<std::uint8_t> out;
    EXPECT_THROW(render::sparse_zlib(data, bad, out), std::invalid_argument);
  }
}

}  // namespace
