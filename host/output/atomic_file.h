// Writes output files as cp and install would, and safely: a regular file
// appears whole or not at all (the bytes go to an unnamed file in the same
// folder, or one with a short hidden name, which is then renamed over the
// target); a device or FIFO is written through as cp would, a terminal never;
// a symlink is followed, never replaced, and a dangling one refused; the
// module being read is never overwritten.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace output {

// Throws std::runtime_error (one line, naming the path) on failure, leaving
// no temporary file behind, a file-size limit (SIGXFSZ) included. A new
// file's mode follows the umask; a replaced file keeps its mode and, where
// the user may, its owner. Refuses a file the user may not write (as cp
// does), and targets that are directories, sockets or block devices.
void write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

// Refuses, before any work is done for it, a destination write_output would
// refuse for what it is: standard output ("-") when that is a terminal.
void check_destination(const std::string& path);

// As above, but "-" writes to standard output unless it is a terminal, and a
// target that is the same file (device and inode) as `input` is refused.
void write_output(const std::string& path, std::span<const std::uint8_t> bytes, const std::string& input);

}  // namespace output
