// The still PNG writer (read back by libpng) and the all-or-nothing file write.
#include <gtest/gtest.h>

#include <filesystem>

#include "preview/atomic_file.h"
#include "preview/png_still.h"
#include "tests/preview/png_read.h"

namespace {

namespace fs = std::filesystem;

TEST(PngStill, ReadsBackPixelForPixelWithAlpha) {
  preview::RgbaImage img(5, 3);
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = std::uint8_t(i * 37 + 11);
  const auto bytes = preview::encode_png(img);
  EXPECT_EQ(testing_png::decode(bytes).rgba, img.rgba);
  EXPECT_THROW(preview::encode_png(preview::RgbaImage()), std::invalid_argument);
}

TEST(AtomicFile, ReplacesWholeOrLeavesNothing) {
  const fs::path dir = fs::temp_directory_path() / "preview_atomic_file_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "out.png").string();
  const std::vector<std::uint8_t> first = {1, 2, 3}, second = {9, 8};
  preview::write_file_atomically(target, first);
  preview::write_file_atomically(target, second);
  EXPECT_EQ(testing_png::read_file(target), second);

  EXPECT_THROW(preview::write_file_atomically((dir / "missing" / "x.png").string(), first),
               std::runtime_error);
  EXPECT_THROW(preview::write_file_atomically(dir.string(), first), std::runtime_error);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.png"});
  fs::remove_all(dir);
}

}  // namespace
