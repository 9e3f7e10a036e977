// Writes output files safely: a regular file appears whole or not at all
// (the bytes go to a temporary file in the same folder, which is then renamed
// over the target); a device or FIFO is written through as `cp` would; a
// symlink is followed, never replaced; the module being read is never
// overwritten.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace output {

// Throws std::runtime_error (one line, naming the path) on failure, leaving
// no temporary file behind. A new file's mode follows the umask; a replaced
// file keeps its mode. Refuses targets that are directories, sockets or
// block devices.
void write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

// As above, but "-" writes to standard output, and a target that is the same
// file (device and inode) as `input` is refused.
void write_output(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& input);

}  // namespace output
