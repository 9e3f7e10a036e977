// The command's host memory, held to one limit (--memory-limit): every
// allocation gaugehost's C++ code makes (pictures, pages, tables, the
// emulated image) is counted as it is made, so that a module whose records
// ask for more stops before the memory is taken, not after. Memory the
// emulator maps for the module is bounded by the module's own limits.
#pragma once
#include <cstdint>
#include <new>

namespace cli {

// Thrown by operator new past the limit; what() names the limit, the size
// asked for and what was in use.
struct MemoryLimitError : std::bad_alloc {
  char message[200];
  const char* what() const noexcept override { return message; }
};

void set_memory_limit(std::uint64_t bytes);
std::uint64_t memory_limit();
// Bytes allocated and not yet freed, and the most there ever were.
std::uint64_t memory_in_use();
std::uint64_t memory_peak();

}  // namespace cli
