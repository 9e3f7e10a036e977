# The checks' sources, shared by the main build and the clang sanitizer and
# fuzzing build.
set(HOST_CHECK_SOURCES
  behaviour_checks.cpp
  file_checks.cpp
  picture_checks.cpp
  reading_change.cpp
  record_checks.cpp
  run_checks.cpp)
list(TRANSFORM HOST_CHECK_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
