// Options that the render and sweep commands share.
#pragma once
#include <string>

#include "host/cli/command_line.h"

namespace preview {

inline constexpr int kMaxScale = 8;

// --scale N, 1 to kMaxScale, default 1.
int scale_option(const cli::Args& args);
// -o OUT, required.
std::string output_option(const cli::Args& args);

}  // namespace preview
