// Still PNG through libpng: 8-bit RGBA, non-interlaced.
#pragma once
#include <cstdint>
#include <vector>

#include "host/render/rgba_image.h"

namespace render {

// The PNG file's bytes; throws std::runtime_error if libpng fails.
std::vector<std::uint8_t> encode_png(const RgbaImage& image);

}  // namespace render
