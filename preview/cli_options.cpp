#include "preview/cli_options.h"

namespace preview {

int scale_option(const cli::Args& args) {
  const auto text = args.value("--scale");
  if (!text) return 1;
  const std::uint32_t scale = cli::parse_u32(*text, "--scale");
  if (scale < 1 || scale > kMaxScale)
    throw cli::UsageError("--scale wants 1 to " + std::to_string(kMaxScale) + ", not " + *text);
  return int(scale);
}

std::string output_option(const cli::Args& args) {
  const auto out = args.value("-o");
  if (!out || out->empty()) throw cli::UsageError("no output file given (-o OUT.png)");
  return *out;
}

}  // namespace preview
