// Animated PNG writer. Plain libpng cannot write the animation chunks, so
// this unit writes the whole file itself: IHDR, acTL, then per frame an fcTL
// followed by IDAT (first frame) or fdAT (later frames), then IEND.
//
// Every frame after the first is stored as the smallest rectangle that
// differs from the frame before it, replacing those pixels (blend "source",
// dispose "none"), so a sweep where only the needles move stays small.
#pragma once
#include <cstdint>
#include <vector>

#include "host/render/rgba_image.h"

namespace render {

struct AnimationFrame {
  RgbaImage image;  // every frame has the size of the first
  // Display time in seconds: delay_num / delay_den.
  std::uint16_t delay_num = 1, delay_den = 25;
};

// Builds the file frame by frame, holding only the frame before.
class ApngEncoder {
 public:
  // `plays` 0 loops forever. Throws std::invalid_argument for an empty size
  // or no frames.
  ApngEncoder(int width, int height, std::uint32_t frame_count, std::uint32_t plays = 0);
  // Throws std::invalid_argument for a frame of another size or one frame
  // too many.
  void add(const AnimationFrame& frame);
  // The file's bytes; throws std::logic_error if frames are missing.
  std::vector<std::uint8_t> finish();

 private:
  int width_, height_;
  std::uint32_t frame_count_, added_ = 0, sequence_ = 0;
  RgbaImage previous_;
  std::vector<std::uint8_t> out_;
};

// All frames at once.
std::vector<std::uint8_t> encode_apng(const std::vector<AnimationFrame>& frames, std::uint32_t plays = 0);

}  // namespace render
