# The checks' sources, shared by the main build and the clang sanitizer and
# fuzzing build. The fuzzers run the file and record checks only, and
# compile no more (the behaviour checks are most of this library).
set(HOST_FILE_CHECK_SOURCES
  file_checks.cpp
  picture_checks.cpp
  reading_change.cpp
  record_checks.cpp)
set(HOST_CHECK_SOURCES
  ${HOST_FILE_CHECK_SOURCES}
  acceptance.cpp
  behaviour_checks.cpp
  finding_places.cpp
  run_checks.cpp)
list(TRANSFORM HOST_FILE_CHECK_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
list(TRANSFORM HOST_CHECK_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
