// The handlers behind the process's import table (functions.h declares
// each once): KERNEL32's (kernel32.cpp) and msvcrt's (msvcrt.cpp). Each
// takes its arguments as the function's declaration types and names them,
// and answers as Windows does.
#pragma once
#include <cstdint>
#include <string>

#include "host/winproc/process.h"

namespace winproc {

namespace msvcrt {
// Text for stdout or stderr, kept as the module's output; any other stream
// is no stream (EOF, errno EBADF). Returns the bytes written or EOF.
std::uint32_t write_stream(Process& p, std::uint32_t file, const std::string& text);
}  // namespace msvcrt

#define WINPROC_ARGUMENTS(...) (Process & p __VA_OPT__(, ) __VA_ARGS__)
#define WINPROC_FUNCTION(convention, dll, name, handler, arguments) \
  namespace dll {                                                   \
  void handler WINPROC_ARGUMENTS arguments;                         \
  }
#define WINPROC_CODE(dll, name, code, arguments)
#define WINPROC_DATA(dll, name)
#include "host/winproc/functions.h"
#undef WINPROC_FUNCTION
#undef WINPROC_CODE
#undef WINPROC_DATA

}  // namespace winproc
