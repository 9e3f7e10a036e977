// The all-or-nothing file write.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/output/atomic_file.h"
#include "tests/render/png_read.h"

namespace {

namespace fs = std::filesystem;

// Writes twice to one target and expects the second bytes whole; two failing writes must then
// leave only out.png behind.
TEST(AtomicFile, ReplacesWholeOrLeavesNothing) {
  const fs::path dir = fs::temp_directory_path() / "preview_atomic_file_test";
  // Clearing first keeps leftovers from an earlier run out of the final listing.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "out.png").string();
  const std::vector<std::uint8_t> first = {1, 2, 3}, second = {9, 8};
  output::write_file_atomically(target, first);
  output::write_file_atomically(target, second);
  EXPECT_EQ(testing_png::read_file(target), second);

  EXPECT_THROW(output::write_file_atomically((dir / "missing" / "x.png").string(), first), std::runtime_error);
  // A target that is itself a directory must throw too.
  EXPECT_THROW(output::write_file_atomically(dir.string(), first), std::runtime_error);
  std::vector<std::string> left;
  // With one expected entry, the unspecified directory order cannot matter.
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.png"});
  fs::remove_all(dir);
}

}  // namespace
