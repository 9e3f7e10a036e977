// The panel host's service table: 64 native stdcall entries. The eleven the
// module uses print each call with its arguments named; every other entry
// prints "unknown entry". The element-tree install writes the host image
// word into the background element, as a real host does.
#pragma once
#include <cstdint>

#include "loaded_module.h"

inline constexpr std::uint32_t host_image_word = 0x00C0FFEE;

// Builds the table; `background` is the element whose host image field the
// element-tree install writes.
void* const* service_table(LoadedModule& module, std::uint32_t background);

// The mouse region list as the first region service received it, or 0.
std::uint32_t mouse_region_list();
