/*
 * Registers the options shared by the picture commands and checks that a file output name matches
 * the format written.
 */
#include "preview/cli_options.h"

#include <sys/stat.h>

namespace preview {

void PictureArgs::add_to(CLI::App& app) {
  module.add_to(app);
  app.add_option("--scale", scale, "draw N times larger, 1 to " + std::to_string(kMaxScale) + " (default 1)")
      ->option_text("N")
      ->check(CLI::Range(1, kMaxScale));
  app.add_option("-o,--output", output, "where to write the PNG, or - for standard output; a file is replaced whole or not at all")
      ->option_text("OUT.png")
      ->required();
}

const std::string& checked_output_name(const std::string& output, std::string_view extension) {
  // Devices and FIFOs carry no extension; they are written through as they are.
  struct stat st{};
  // A name that stat cannot find, such as a file not yet created, counts as no stream, so the
  // extension check applies to it.
  const bool stream = output == "-" || (::stat(output.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)));
  // The name must be longer than the extension, so ".png" alone is rejected.
  if (!stream && !(output.size() > extension.size() && output.ends_with(extension)))
    throw cli::UsageError("the output name must end in " + std::string(extension) + ", not \"" + output + "\"");
  return output;
}

const std::string& PictureArgs::output_png() const { return checked_output_name(output, ".png"); }

}  // namespace preview
