// A double as the shortest decimal text that reads back as exactly that
// double: how readings are shown everywhere (the sandbox's messages too).
#pragma once
#include "host/emu/format.h"

namespace model {

using emu::shortest;

}  // namespace model
