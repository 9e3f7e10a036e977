// The animated PNG writer, checked by walking its chunks and replaying its
// frames with a decoder written here.
#include <gtest/gtest.h>
#include <zlib.h>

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
  RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.rgba.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    img.rgba[i] = std::uint8_t((i % 4 == 3) ? (seed >> 16) | 1 : (i * 7 + (seed >> 20) % 9));
  }
  return img;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& in, std::size_t expected) {
  std::vector<std::uint8_t> out(expected + 1);
  uLongf size = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, in.data(), uLong(in.size())), Z_OK);
  out.resize(size);
  return out;
}

// Undoes the PNG row filters of an 8-bit RGBA rectangle.
std::vector<std::uint8_t> unfilter(const std::vector<std::uint8_t>& raw, int w, int h) {
  const std::size_t stride = std::size_t(w) * 4;
  EXPECT_EQ(raw.size(), (stride + 1) * std::size_t(h));
  std::vector<std::uint8_t> out(stride * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &out[y * stride];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = y ? row[i - stride] : 0, c = (i >= 4 && y) ? row[i - stride - 4] : 0;
      int p = 0;
      switch (filter) {
        case 0: break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) / 2; break;
        case 4: {
          const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
          p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: ADD_FAILURE() << "bad filter " << int(filter);
      }
      row[i] = std::uint8_t(in[i] + p);
    }
  }
  return out;
}

struct FrameControl {
  std::uint32_t sequence, width, height, x, y;
  std::uint16_t delay_num, delay_den;
  std::uint8_t dispose, blend;
};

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
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "fcTL",
                                             "fdAT", "IEND"}));
  ASSERT_EQ(chunks[0].data.size(), 13u);
  EXPECT_EQ(be32(&chunks[0].data[0]), std::uint32_t(w));
  EXPECT_EQ(be32(&chunks[0].data[4]), std::uint32_t(h));
  EXPECT_EQ(std::vector<std::uint8_t>(chunks[0].data.begin() + 8, chunks[0].data.end()),
            (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));
  EXPECT_EQ(be32(&chunks[1].data[0]), 4u);  // frames
  EXPECT_EQ(be32(&chunks[1].data[4]), 3u);  // plays

  // Replay: each frame's rectangle replaces the canvas there.
  RgbaImage canvas(w, h);
  std::uint32_t expected_sequence = 0;
  std::size_t frame = 0;
  for (std::size_t i = 2; i + 1 < chunks.size(); i += 2, ++frame) {
    const FrameControl fc = frame_control(chunks[i]);
    EXPECT_EQ(fc.sequence, expected_sequence++);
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
      EXPECT_EQ(be32(zdata.data()), expected_sequence++);
      zdata.erase(zdata.begin(), zdata.begin() + 4);
    }
    const auto pixels = unfilter(inflate_all(zdata, (fc.width * 4 + 1) * fc.height), int(fc.width), int(fc.height));
    for (std::uint32_t y = 0; y < fc.height; ++y)
      std::copy_n(&pixels[y * fc.width * 4], fc.width * 4, canvas.pixel(int(fc.x), int(fc.y + y)));
    EXPECT_EQ(canvas.rgba, frames[frame].image.rgba) << "frame " << frame;
    if (frame == 1) {  // only the changed block is stored
      EXPECT_EQ(std::vector<std::uint32_t>({fc.x, fc.y, fc.width, fc.height}),
                std::vector<std::uint32_t>({10, 4, 3, 5}));
    }
  }
  EXPECT_EQ(frame, frames.size());

  // A viewer without animation support shows the first frame.
  EXPECT_EQ(testing_png::decode(file).rgba, frames[0].image.rgba);
}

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
