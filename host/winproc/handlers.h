// The handlers behind the process's import table (functions.h declares
// each once): KERNEL32's (kernel32.cpp) and msvcrt's (msvcrt.cpp). Each
// takes its arguments as the function's declaration types and names them,
// and answers as Windows does.
#pragma once
#include <cstdint>
#include <string>

#include "host/winproc/process.h"

namespace winproc {

// printf's formatting of `format` with the argument words from `args` on.
std::string format_guest(Process& p, std::uint32_t format, std::uint32_t args);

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
