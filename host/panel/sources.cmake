# The panel protocol's sources, shared by the main build and the clang
# sanitizer and fuzzing build.
set(HOST_PANEL_SOURCES
  host.cpp
  session.cpp
  services.cpp
  record_walker.cpp
  finding.cpp
  finding_catalogue.cpp
  fpu_state.cpp)
list(TRANSFORM HOST_PANEL_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
