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
// is checked (else the frame is stored the first way). Such a frame is
// deflated knowing where its zeros are (sparse_deflate.h); the others by
// libdeflate.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/render/raster.h"
#include "host/render/rgba_image.h"
#include "host/render/sparse_deflate.h"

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
  // The frame's control chunk and its compressed pixels, shown at `r`.
  void put_frame(const AnimationFrame& frame, const Rect& r, std::uint8_t blend, std::span<const std::uint8_t> pixels);
  // `r` of `image` into filtered_, each row but the first filtered "up" if
  // `up_filter`, else none; returns the bytes written.
  std::size_t filter_rows(const RgbaImage& image, const Rect& r, bool up_filter);
  // `r` of `image`, filtered and deflated; valid until the next call.
  std::span<const std::uint8_t> compressed_rows(const RgbaImage& image, const Rect& r);
  // The same for `r` of sparse_, whose pixels are transparent outside `changed`.
  std::span<const std::uint8_t> compressed_sparse_rows(const Rect& r, std::span<const RowSpan> changed);

  int width_, height_;
  std::uint32_t frame_count_, added_ = 0, sequence_ = 0;
  RgbaImage previous_;
  RgbaImage sparse_;  // the frame size, transparent between frames
  std::vector<std::uint8_t> out_, filtered_, packed_, sparse_packed_;
  std::vector<ByteRange> ranges_;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> deflate_;
};

// All frames at once.
std::vector<std::uint8_t> encode_apng(const std::vector<AnimationFrame>& frames, std::uint32_t plays = 0);

}  // namespace render
