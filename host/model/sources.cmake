# The model's sources, shared by the main build and the clang sanitizer and
# fuzzing build.
set(HOST_MODEL_SOURCES
  escape.cpp
  module_reader.cpp
  names.cpp
  needle_scale.cpp
  record_names.cpp
  trace.cpp
  variable_ranges.cpp)
list(TRANSFORM HOST_MODEL_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
