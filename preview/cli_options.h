// Options that the render and sweep commands share.
#pragma once
#include <string>
#include <string_view>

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

// An output name checked against the format written: a file must be named
// with `extension` (".png"); a device, a FIFO or - may be named anything.
const std::string& checked_output_name(const std::string& output, std::string_view extension);

}  // namespace preview
