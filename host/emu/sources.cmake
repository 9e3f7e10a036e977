# The emulated host's sources, shared by the main build and the clang
# sanitizer and fuzzing build.
set(HOST_EMU_SOURCES
  host.cpp
  instruction_name.cpp
  user_mode.cpp
  services.cpp
  x87.cpp
  gauge_view.cpp)
list(TRANSFORM HOST_EMU_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
