// Animated PNG writer. Plain libpng cannot write the animation chunks, so
// this unit writes the whole file itself: IHDR, acTL, then per frame an fcTL
// followed by IDAT (first frame) or fdAT (later frames), then IEND.
//
// Every frame after the first is stored as the smallest rectangle that
// differs from the frame before it, replacing those pixels (blend "source",
// dispose "none"), so a sweep where only the needles move stays small. A
// frame whose drawing says where it changed (row spans) is stored as only
// the pixels that changed, the rest of its rectangle transparent and laid
// "over" the frame before: exact when every changed pixel is opaque, which
// is checked (else the frame is stored the first way).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/render/raster.h"
#include "host/render/rgba_image.h"

struct libdeflate_compressor;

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
  // A frame that differs from the one before only within `changed` (row
  // spans, ends included); the first frame is taken whole whatever it says.
  void add(const AnimationFrame& frame, std::span<const RowSpan> changed);
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // The file's bytes; throws std::logic_error if frames are missing.
  std::vector<std::uint8_t> finish();

 private:
  void check_size(const AnimationFrame& frame) const;
  // The frame's control chunk and its pixels: `area` of `image`, shown at `at`.
  void put_frame(const AnimationFrame& frame, const RgbaImage& image, const Rect& area, const Rect& at,
                 std::uint8_t blend);
  std::vector<std::uint8_t> compressed_rows(const RgbaImage& image, const Rect& r);

  int width_, height_;
  std::uint32_t frame_count_, added_ = 0, sequence_ = 0;
  RgbaImage previous_, sparse_;
  std::vector<std::uint8_t> out_, filtered_, packed_;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> deflate_;
};

// All frames at once.
std::vector<std::uint8_t> encode_apng(const std::vector<AnimationFrame>& frames, std::uint32_t plays = 0);

}  // namespace render
