// Writes a file so that it appears whole or not at all: the bytes go to a
// temporary file in the same folder, which is then renamed over the target.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace preview {

// Throws std::runtime_error (one line, naming the path) on failure, leaving
// no temporary file behind.
void write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace preview
