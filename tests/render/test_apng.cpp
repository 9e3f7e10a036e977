// The animated PNG writer, checked by walking its chunks and replaying its
// frames with a decoder written here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "host/render/apng.h"
#include "tests/render/png_read.h"

namespace {

using render::AnimationFrame;
using render::RgbaImage;
using testing_png::be32;

// Gradients with noise, so that every row filter has something to win.
RgbaImage pattern(int w, int h, unsigned seed) {
  // Linear congruential noise. Alpha bytes (every fourth) take bits of the seed with the low bit
  // forced on, so no pixel is fully transparent. Colour bytes grow with the index plus noise of 0
  // to 8.
  RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.rgba.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    img.rgba[i] = std::uint8_t((i % 4 == 3) ? (seed >> 16) | 1 : (i * 7 + (seed >> 20) % 9));
  }
  return img;
}

// The buffer has one spare byte, so a stream exactly one byte too long still inflates and
// unfilter's size check reports it. A longer stream makes uncompress fail with a buffer error.
std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& in, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 1);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, in.data(), uLong(in.size())), Z_OK);
  out.resize(size);
  return out;
}

// Undoes the PNG row filters of an 8-bit RGBA rectangle.
std::vector<std::uint8_t> unfilter(const std::vector<std::uint8_t>& raw, int w, int h) {
  // In the inflated data each row is one filter-type byte followed by w * 4 pixel bytes.
  const std::size_t stride = std::size_t(w) * 4;
  EXPECT_EQ(raw.size(), (stride + 1) * std::size_t(h));
  std::vector<std::uint8_t> out(stride * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &out[y * stride];
    for (std::size_t i = 0; i < stride; ++i) {
      // a is the same channel one pixel left, b the byte above, c the one above-left, each taken
      // from rows already reconstructed and 0 beyond the rectangle's first row or column.
      const int a = i >= 4 ? row[i - 4] : 0, b = y ? row[i - stride] : 0, c = (i >= 4 && y) ? row[i - stride - 4] : 0;
      int p = 0;
      switch (filter) {
        case 0: break;
        case 1: p = a; break;
        case 2: p = b; break;
        // Average takes the floor of the mean: a = 7, b = 10 predicts 8.
        case 3: p = (a + b) / 2; break;
        case 4: {
          // Paeth picks whichever of a, b, c lies nearest a + b - c, ties going to a, then b. With
          // a = 10, b = 20, c = 15 the estimate is 15 and c wins.
          const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
          p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: ADD_FAILURE() << "bad filter " << int(filter);
      }
      // The cast wraps the sum modulo 256, matching PNG's byte arithmetic.
      row[i] = std::uint8_t(in[i] + p);
    }
  }
  return out;
}

// The 26-byte fcTL payload in stored order.
struct FrameControl {
  std::uint32_t sequence, width, height, x, y;
  std::uint16_t delay_num, delay_den;
  std::uint8_t dispose, blend;
};

// Four-byte fields at offsets 0 to 16, the two 16-bit delay halves at 20 and 22, then the dispose
// and blend bytes.
FrameControl frame_control(const testing_png::Chunk& c) {
  EXPECT_EQ(c.data.size(), 26u);
  const auto* d = c.data.data();
  return {be32(d),
          be32(d + 4),
          be32(d + 8),
          be32(d + 12),
          be32(d + 16),
          std::uint16_t(d[20] << 8 | d[21]),
          std::uint16_t(d[22] << 8 | d[23]),
          d[24],
          d[25]};
}

// Four frames: a full first one, one with a 3 by 5 block changed, an exact repeat, and one where
// everything changes, with delays of 1/30, 2/30, 1/100 and 7/10 second.
TEST(Apng, ChunksFramesAndSequenceReplayToTheInput) {
  const int w = 23, h = 17;
  std::vector<AnimationFrame> frames;
  frames.push_back({pattern(w, h, 1), 1, 30});
  frames.push_back({frames[0].image, 2, 30});
  for (int y = 4; y < 9; ++y)  // a small change inside the picture
    for (int x = 10; x < 13; ++x) frames[1].image.pixel(x, y)[0] ^= 0x5A;
  frames.push_back({frames[1].image, 1, 100});   // identical to the one before
  frames.push_back({pattern(w, h, 99), 7, 10});  // everything changes

  const auto file = render::encode_apng(frames, 3);
  const auto chunks = testing_png::chunks(file);

  std::vector<std::string> types;
  for (const auto& c : chunks) {
    types.push_back(c.type);
    EXPECT_TRUE(c.crc_ok) << c.type;
  }
  // The first frame's data goes in IDAT so decoders without animation support see it. Each later
  // frame, the unchanged repeat included, gets its own fcTL and fdAT pair.
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "fcTL",
                                             "fdAT", "IEND"}));
  ASSERT_EQ(chunks[0].data.size(), 13u);
  EXPECT_EQ(be32(&chunks[0].data[0]), std::uint32_t(w));
  EXPECT_EQ(be32(&chunks[0].data[4]), std::uint32_t(h));
  // Bit depth 8, colour type 6 (RGBA), then default compression, default filtering and no
  // interlacing.
  EXPECT_EQ(std::vector<std::uint8_t>(chunks[0].data.begin() + 8, chunks[0].data.end()),
            (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));
  EXPECT_EQ(be32(&chunks[1].data[0]), 4u);  // frames
  EXPECT_EQ(be32(&chunks[1].data[4]), 3u);  // plays

  // Replay: each frame's rectangle replaces the canvas there.
  RgbaImage canvas(w, h);
  // fcTL and fdAT share one counter: frame 0's fcTL is 0, frame 1's fcTL is 1 and its fdAT 2, and
  // so on. IDAT carries no number.
  std::uint32_t expected_sequence = 0;
  std::size_t frame = 0;
  // Steps over fcTL-and-data pairs from the chunk after IHDR and acTL, stopping before IEND.
  for (std::size_t i = 2; i + 1 < chunks.size(); i += 2, ++frame) {
    const FrameControl fc = frame_control(chunks[i]);
    EXPECT_EQ(fc.sequence, expected_sequence++);
    // Dispose 0 leaves the canvas as drawn and blend 0 replaces the rectangle outright, which is
    // exactly what the copy below replays.
    EXPECT_EQ(fc.dispose, 0);
    EXPECT_EQ(fc.blend, 0);
    EXPECT_EQ(fc.delay_num, frames[frame].delay_num);
    EXPECT_EQ(fc.delay_den, frames[frame].delay_den);
    ASSERT_LE(fc.x + fc.width, std::uint32_t(w));
    ASSERT_LE(fc.y + fc.height, std::uint32_t(h));
    std::vector<std::uint8_t> zdata = chunks[i + 1].data;
    if (frame == 0) {
      EXPECT_EQ(fc.width, std::uint32_t(w));
      EXPECT_EQ(fc.height, std::uint32_t(h));
      EXPECT_EQ(fc.x + fc.y, 0u);
    } else {
      // An fdAT payload starts with its own 4-byte sequence number, removed before inflating.
      EXPECT_EQ(be32(zdata.data()), expected_sequence++);
      zdata.erase(zdata.begin(), zdata.begin() + 4);
    }
    // Expected inflated size: one filter byte plus 4 bytes per pixel on each row.
    const auto pixels = unfilter(inflate_all(zdata, (fc.width * 4 + 1) * fc.height), int(fc.width), int(fc.height));
    for (std::uint32_t y = 0; y < fc.height; ++y)
      std::copy_n(&pixels[y * fc.width * 4], fc.width * 4, canvas.pixel(int(fc.x), int(fc.y + y)));
    // The whole canvas is compared, so every pixel outside the stored rectangle must already match
    // from earlier frames.
    EXPECT_EQ(canvas.rgba, frames[frame].image.rgba) << "frame " << frame;
    if (frame == 1) {  // only the changed block is stored
      EXPECT_EQ(std::vector<std::uint32_t>({fc.x, fc.y, fc.width, fc.height}),
                std::vector<std::uint32_t>({10, 4, 3, 5}));
    }
  }
  // Confirms the loop consumed exactly one fcTL pair per input frame.
  EXPECT_EQ(frame, frames.size());

  // A viewer without animation support shows the first frame.
  EXPECT_EQ(testing_png::decode(file).rgba, frames[0].image.rgba);
}

// Frames given with the spans their drawing changed: only the pixels that
// changed are stored, laid "over" the frame before, while every one of them
// is opaque; a frame with a changed pixel that is not falls back to its
// whole rectangle replacing the canvas. Replayed with the real "over", a
// semi-transparent pixel laid over would not come back as it was.
TEST(Apng, ChangedSpansStoreOnlyTheChangedPixelsWhileTheyAreOpaque) {
  const int w = 19, h = 13;
  RgbaImage image = pattern(w, h, 5);
  // Making the start fully opaque means any changed pixel that is semi-transparent comes only from
  // the change calls below.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  std::vector<render::RowSpan> spans;
  // RowSpan is {y, x0, x1}, x1 included, so rows 2 to 8 from x 1 to 15 are reported as drawn.
  for (int y = 2; y < 9; ++y) spans.push_back({y, 1, 15});  // wider than what changes
  const auto change = [&](int x, int y, std::uint8_t alpha) {
    image.pixel(x, y)[0] ^= 0x33;
    image.pixel(x, y)[3] = alpha;
  };
  struct Expected {
    std::uint8_t blend;
    std::uint32_t x, y, width, height;
  };
  std::vector<RgbaImage> frames = {image};
  std::vector<Expected> expected = {{0, 0, 0, std::uint32_t(w), std::uint32_t(h)}};
  // Bounding box of (4,3) and (9,6): x 4 to 9 and y 3 to 6, so 6 by 4. Both are opaque, so the
  // frame blends over (1).
  change(4, 3, 255), change(9, 6, 255);
  frames.push_back(image), expected.push_back({1, 4, 3, 6, 4});
  // With no change, the encoder stores a single pixel at the origin, replacing it with its own
  // value.
  frames.push_back(image), expected.push_back({0, 0, 0, 1, 1});  // nothing changed
  change(5, 5, 128), change(12, 7, 255);
  // (5,5) becomes half transparent, so the whole box from x 5 to 12 and y 5 to 7 (8 by 3) replaces
  // the canvas instead of blending.
  frames.push_back(image), expected.push_back({0, 5, 5, 8, 3});
  change(5, 5, 255);  // opaque again
  // Only (5,5) differs from the frame before: its red flips back and it turns opaque, giving a 1
  // by 1 blended frame.
  frames.push_back(image), expected.push_back({1, 5, 5, 1, 1});

  render::ApngEncoder encoder(w, h, std::uint32_t(frames.size()));
  // Every frame is offered with the same spans, including the first, which is still stored whole.
  for (const RgbaImage& f : frames) encoder.add({f}, spans);
  const auto chunks = testing_png::chunks(encoder.finish());
  RgbaImage canvas(w, h);
  for (std::size_t frame = 0, i = 2; frame < frames.size(); ++frame, i += 2) {
    ASSERT_LT(i + 1, chunks.size());
    const FrameControl fc = frame_control(chunks[i]);
    const Expected& e = expected[frame];
    EXPECT_EQ(std::vector<std::uint32_t>({fc.blend, fc.x, fc.y, fc.width, fc.height}),
              std::vector<std::uint32_t>({e.blend, e.x, e.y, e.width, e.height}))
        << "frame " << frame;
    std::vector<std::uint8_t> zdata = chunks[i + 1].data;
    // Only the first frame, in IDAT, lacks the sequence-number prefix.
    if (frame) zdata.erase(zdata.begin(), zdata.begin() + 4);
    const auto pixels = unfilter(inflate_all(zdata, (fc.width * 4 + 1) * fc.height), int(fc.width), int(fc.height));
    for (std::uint32_t y = 0; y < fc.height; ++y)
      for (std::uint32_t x = 0; x < fc.width; ++x) {
        const std::uint8_t* src = &pixels[(y * fc.width + x) * 4];
        std::uint8_t* dst = canvas.pixel(int(fc.x + x), int(fc.y + y));
        if (fc.blend == 0) {
          std::copy_n(src, 4, dst);
          continue;
        }
        // Straight-alpha "over". With sa = 1 the result is src exactly, which is why opaque
        // changes replay without loss. With sa = 0 it leaves dst as it was, for every dst.
        const double sa = src[3] / 255.0, da = dst[3] / 255.0, oa = sa + da * (1 - sa);
        for (int c = 0; c < 3; ++c)
          dst[c] = oa ? std::uint8_t(std::lround((src[c] * sa + dst[c] * da * (1 - sa)) / oa)) : 0;
        dst[3] = std::uint8_t(std::lround(oa * 255));
      }
    EXPECT_EQ(canvas.rgba, frames[frame].rgba) << "frame " << frame;
  }
  render::ApngEncoder outside(w, h, 2);
  outside.add({image});
  // Row h is one past the last row, so a span there is refused.
  EXPECT_THROW(outside.add({image}, std::vector<render::RowSpan>{{h, 0, 1}}), std::invalid_argument);
}

// An empty frame list and frames of different sizes (4x4 then 4x5) are refused. An encoder
// announced for two frames will not finish after one and will not take a third.
TEST(Apng, HoldsTheEncoderToItsAnnouncedFramesAndSize) {
  EXPECT_THROW(render::encode_apng({}), std::invalid_argument);
  EXPECT_THROW(render::encode_apng({{pattern(4, 4, 1)}, {pattern(4, 5, 1)}}), std::invalid_argument);
  render::ApngEncoder two(4, 4, 2);
  two.add({pattern(4, 4, 1)});
  EXPECT_THROW(two.finish(), std::logic_error);  // a frame short
  two.add({pattern(4, 4, 2)});
  EXPECT_THROW(two.add({pattern(4, 4, 3)}), std::invalid_argument);  // one too many
}

}  // namespace
