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
Command add_help(CLI::App& app);

// Hidden: the words shell completion offers, and the manual page, both read
// from the parser `app` once every command is on it.
Command add_complete(CLI::App& app);
Command add_manual(CLI::App& app);
// Whether a command or an option is shown in the help (and so in the manual
// page and the completion): hidden ones have an empty group.
inline bool listed(const CLI::App& command) { return !command.get_group().empty(); }
inline bool listed(const CLI::Option& option) { return !option.get_group().empty(); }
// A flag takes no value.
inline bool takes_value(const CLI::Option& option) { return option.get_expected_max() != 0; }

}  // namespace cli
