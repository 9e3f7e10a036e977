// The pictures family: what the host's transparent colour makes of a
// bitmap. Black is transparent in every palette entry; an image tool may put
// black in any entry, and pixels meant to show can lose themselves in it or
// sit beside it as a fringe that looks black but is drawn.
#include <array>

#include "host/check/check.h"
#include "host/panel/finding_ids.h"
#include "host/panel/protocol.h"

namespace check {
namespace {

// Drawn pixels this dark are black to the eye: beside transparent ones they
// are an edge smoothed against black, not against what lies underneath.
constexpr int halo_darkest = 4;

std::string pixels(std::size_t n) { return std::to_string(n) + (n == 1 ? " pixel" : " pixels"); }

}  // namespace

void check_picture(const dib::IndexedImage& picture, std::uint32_t resource, const Place& place,
                   std::vector<Finding>& out) {
  std::array<bool, 256> clear{}, dark{};
  for (std::size_t i = 0; i < clear.size(); ++i) {
    const dib::Rgb c = picture.palette[i];
    clear[i] = panel::transparent_colour(c.r, c.g, c.b);
    dark[i] = !clear[i] && c.r <= halo_darkest && c.g <= halo_darkest && c.b <= halo_darkest;
  }
  std::array<std::size_t, 256> uses{};
  for (std::uint8_t index : picture.pixels) ++uses[index];
  const std::string bitmap = "bitmap " + std::to_string(resource) + ": ";

  // Entry 0 is where black is expected; unused black entries draw nothing.
  std::string entries;
  std::size_t black = 0, listed = 0;
  for (std::size_t i = 1; i < uses.size(); ++i) {
    if (!clear[i] || !uses[i]) continue;
    entries += (entries.empty() ? "" : ", ") + std::to_string(i);
    black += uses[i];
    ++listed;
  }
  if (black)
    out.push_back({Severity::warning, panel::id::bitmap_black, place,
                   bitmap + pixels(black) + " in palette entr" + (listed == 1 ? "y " : "ies ") + entries +
                       ", black like entry 0 and so transparent to the host",
                   std::nullopt,
                   "keep black for pixels that must not be drawn, and give pixels that must show a colour "
                   "that is not black"});

  std::size_t halo = 0;
  const auto transparent = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < picture.width && y < picture.height && clear[picture.at(x, y)];
  };
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      halo += dark[picture.at(x, y)] &&
              (transparent(x - 1, y) || transparent(x + 1, y) || transparent(x, y - 1) || transparent(x, y + 1));
  if (halo)
    out.push_back({Severity::note, panel::id::bitmap_halo, place,
                   bitmap + pixels(halo) + " beside transparent ones with every channel at most " +
                       std::to_string(halo_darkest) + ", drawn by the host as a black fringe",
                   std::nullopt,
                   "smooth the picture's edges against transparency, not black, or make those pixels black"});
}

}  // namespace check
