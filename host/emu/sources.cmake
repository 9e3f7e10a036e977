# The sandbox's sources, shared by the main build and the clang sanitizer
# and fuzzing build.
set(HOST_EMU_SOURCES
  sandbox.cpp
  engine_reuse.cpp
  guards.cpp
  stdcall.cpp
  call_run.cpp
  call_state.cpp
  disassembler.cpp
  user_mode.cpp
  x87.cpp)
list(TRANSFORM HOST_EMU_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
