// Options that the render and sweep commands share.
#pragma once
#include <string>

#include "host/cli/command_line.h"

namespace preview {

inline constexpr int kMaxScale = 8;

struct PictureArgs {
  cli::ModuleArgs module;
  int scale = 1;
  std::string output;
  // FILE, --base, --scale N and -o OUT.png (required; "-" for standard output).
  void add_to(CLI::App& app);
  // The output name, checked: a file written is always named .png (a device,
  // a FIFO or - for standard output may be named anything).
  const std::string& output_png() const;
};

}  // namespace preview
