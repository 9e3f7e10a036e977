// The module's records and its lifecycle trace as JSON values for the
// preview page's panels, read straight from the emulated host. Interim: the
// command line's own JSON model of a loaded module replaces these two.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "host/emu/host.h"

namespace preview::page {

// Linkage, ImportTable and each gauge's header and element tree.
nlohmann::json interim_records_json(const emu::Host& host);

// Loads the module afresh and runs one whole lifecycle: every routine
// called and every service call it made.
nlohmann::json interim_trace_json(const std::string& gau_path, const emu::Options& options);

}  // namespace preview::page
