// The stable codes pe::Error carries, what reports and scripts key on. The
// emulated host's catalogue (host/emu/error_codes.h) includes them as its
// own, so every code is spelled once.
#pragma once

namespace pe::error_code {

inline constexpr const char* file = "load.file";                        // the file cannot be read, or is far too large
inline constexpr const char* format = "load.format";                    // not a well-formed 32-bit PE DLL
inline constexpr const char* resource_bytes = "budget.resource-bytes";  // too many resource bytes read
inline constexpr const char* imports = "budget.imports";                // too many imported names

}  // namespace pe::error_code
