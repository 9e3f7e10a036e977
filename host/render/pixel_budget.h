// The largest picture the renderer allocates or draws in one go. A module
// names its own positions and bitmap sizes, so without a limit a few bytes
// of records could ask for gigabytes.
#pragma once
#include <cstdint>
#include <string>

namespace render {

// A little above the largest picture this project's own gauge needs: its
// contact sheet at 8x, about 75 million pixels (300 MB at 4 bytes each).
inline constexpr std::int64_t max_pixels = 80'000'000;

// Throws emu::Error with code "budget.pixels", naming `what`, when
// width x height exceeds max_pixels. Call it before allocating.
void check_pixel_budget(std::int64_t width, std::int64_t height, const std::string& what);

}  // namespace render
