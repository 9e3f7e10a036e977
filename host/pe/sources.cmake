# The reader's sources, shared by the main build and the clang fuzzing build.
set(PE_READER_SOURCES
  image.cpp
  headers.cpp
  virtual_view.cpp
  exports.cpp
  imports.cpp
  relocations.cpp
  resources.cpp
  version.cpp
  tls.cpp)
list(TRANSFORM PE_READER_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
