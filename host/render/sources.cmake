# The drawing itself (no file formats, no Cairo), shared by the main build
# and the clang sanitizer and fuzzing build, which draws what it loads.
set(HOST_DRAWING_SOURCES
  gauge_renderer.cpp
  indexed_raster.cpp
  pixel_budget.cpp
  raster.cpp
  raster_span_sse2.cpp)
# Chosen at run time, only on processors that have AVX2; a file of its own
# so that no other code is compiled for AVX2.
set(HOST_DRAWING_AVX2_SOURCE raster_span_avx2.cpp)
list(TRANSFORM HOST_DRAWING_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
list(TRANSFORM HOST_DRAWING_AVX2_SOURCE PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
