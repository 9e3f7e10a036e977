# The Windows process's sources, shared by the main build and the clang
# sanitizer and fuzzing build.
set(HOST_WINPROC_SOURCES
  process.cpp
  heap.cpp
  import_table.cpp
  kernel32.cpp
  msvcrt.cpp
  printf.cpp
  system_dlls.cpp
  printf_parse.cpp
  printf_float.cpp
  printf_engine.cpp)
list(TRANSFORM HOST_WINPROC_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
