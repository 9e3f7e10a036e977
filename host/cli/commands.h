// gaugehost's commands, one file each: every one registers itself on the
// parser and returns what to run once the options are parsed.
#pragma once
#include "host/cli/options.h"

namespace cli {

Command add_inspect(CLI::App& app);
Command add_trace(CLI::App& app);
Command add_read(CLI::App& app);
Command add_check(CLI::App& app);
Command add_render(CLI::App& app);
Command add_sweep(CLI::App& app);
Command add_page(CLI::App& app);

}  // namespace cli
