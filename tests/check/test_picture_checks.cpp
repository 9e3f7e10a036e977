// What the host's transparent colour makes of a picture, on pictures small
// enough to place each pixel: black entries in use besides entry 0, and
// nearly black pixels beside transparent ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/check/check.h"
#include "host/panel/finding_ids.h"

namespace {

dib::IndexedImage picture(int width, std::vector<std::uint8_t> pixels) {
  dib::IndexedImage image;
  image.width = width;
  image.height = int(pixels.size()) / width;
  image.pixels = std::move(pixels);
  // 0, 1 and 2 black; 3 dark enough to look black, 4 not quite; 5 light.
  image.palette.fill({200, 200, 200});
  image.palette[0] = image.palette[1] = image.palette[2] = {0, 0, 0};
  image.palette[3] = {4, 4, 4};
  image.palette[4] = {5, 4, 4};
  return image;
}

struct PictureCase {
  const char* what;
  dib::IndexedImage image;
  std::string black, halo;  // the start of each finding's message, "" for none
};

TEST(PictureChecks, BlackEntriesInUseAndADarkFringeBesideTransparency) {
  const PictureCase cases[] = {
      {"entry 0 and unused black entries", picture(3, {0, 5, 0}), "", ""},
      {"black in entry 1", picture(3, {1, 5, 1}), "bitmap 7: 2 pixels in palette entry 1,", ""},
      {"black in entries 1 and 2", picture(3, {1, 2, 5}), "bitmap 7: 2 pixels in palette entries 1, 2,", ""},
      {"a dark pixel beside a transparent one", picture(3, {0, 3, 5}), "", "bitmap 7: 1 pixel beside"},
      {"beside black in entry 2", picture(2, {2, 3}), "bitmap 7: 1 pixel in palette entry 2,",
       "bitmap 7: 1 pixel beside"},
      {"one channel above the limit", picture(3, {0, 4, 5}), "", ""},
      {"dark but among drawn pixels", picture(3, {5, 3, 5}), "", ""},
      {"transparent only across a corner", picture(2, {0, 5, 5, 3}), "", ""},
      {"at the picture's edge", picture(2, {3, 5}), "", ""},
  };
  for (const PictureCase& c : cases) {
    std::vector<panel::Finding> out;
    check::check_picture(c.image, 7, {}, out);
    std::string black, halo;
    for (const panel::Finding& f : out) {
      if (f.id == panel::id::bitmap_black) {
        EXPECT_EQ(f.severity, panel::Severity::warning);
        black = f.message;
      } else {
        EXPECT_EQ(f.id, panel::id::bitmap_halo);
        EXPECT_EQ(f.severity, panel::Severity::note);
        halo = f.message;
      }
      EXPECT_FALSE(f.fix.empty());
    }
    EXPECT_EQ(black.substr(0, c.black.size()), c.black) << c.what;
    EXPECT_EQ(c.black.empty(), black.empty()) << c.what;
    EXPECT_EQ(halo.substr(0, c.halo.size()), c.halo) << c.what;
    EXPECT_EQ(c.halo.empty(), halo.empty()) << c.what;
  }
}

}  // namespace
