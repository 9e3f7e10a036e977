/*
 * Rejects a width and height whose product exceeds max_pixels with a budget.pixels error that
 * names what was asked for.
 */
#include "host/render/pixel_budget.h"

#include "host/emu/sandbox.h"
#include "host/panel/finding_ids.h"

namespace render {

// The message gives the limit in whole millions: 80 for the current max_pixels.
void check_pixel_budget(std::int64_t width, std::int64_t height, const std::string& what) {
  // Sides are bounded first so the product cannot overflow.
  if (width > max_pixels || height > max_pixels || width * height > max_pixels)
    throw emu::Error(panel::id::pixels, what + " would be " + std::to_string(width) + " x " + std::to_string(height) +
                                            " pixels, more than the " + std::to_string(max_pixels / 1'000'000) +
                                            " million this host draws");
}

}  // namespace render
