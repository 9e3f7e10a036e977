// The one walker of a module's records. Every pointer is checked against
// the image before it is followed, so a malformed module yields problems
// (Records::problems), never a crash or an endless walk; reading runs no
// module code.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "host/panel/host.h"
#include "host/panel/records.h"

namespace panel {

Records walk_records(const Host& host);

// The mouse region list at `list`, ending entry included; nullopt, with a
// problem added, when it leaves the image or has no end within the limit.
std::optional<MouseRegions> read_mouse_regions(const Host& host, std::uint32_t list, std::vector<Finding>& problems);

}  // namespace panel
