// sweep counts its frames on stderr when stderr is a terminal, and stays
// silent when it is not.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/render/sweep.h"

namespace {

namespace fs = std::filesystem;

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Progress, SweepCountsFramesOnATerminalOnly) {
  const std::string png = (fs::temp_directory_path() / "preview_progress.png").string();
  const std::string sweep = "'" GAUGEHOST "' sweep --range 135=0:18022.4 '" GAUGE_FILE "' -o '" + png + "'";
  // script(1) gives the command a terminal and copies what it writes.
  const std::string shown = output_of("script -qec \"" + sweep + "\" /dev/null");
  const std::string all = std::to_string(render::sweep_schedule().size());
  EXPECT_NE(shown.find("sweep: " + all + " of " + all + " frames, "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << "the line is cleared at the end";
  EXPECT_EQ(output_of(sweep + " 2>&1"), "");
  fs::remove(png);
}

}  // namespace
