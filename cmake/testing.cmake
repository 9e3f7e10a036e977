# Test helpers: every test sees the built gauge module through GAUGE_FILE.
find_package(GTest REQUIRED)
include(GoogleTest)

# GoogleTest's header, parsed once for every test program: it is most of the
# compile time of a test file (about 3 s each, measured).
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/gtest_pch.cpp" CONTENT "")  # rewritten only if changed
add_library(gtest_pch OBJECT "${CMAKE_BINARY_DIR}/gtest_pch.cpp")
target_link_libraries(gtest_pch PRIVATE GTest::gtest)
target_compile_features(gtest_pch PRIVATE cxx_std_20)
# GCC takes a precompiled header only into files compiled at its own -O.
target_compile_options(gtest_pch PRIVATE ${NO_OPTIMISATION})
target_precompile_headers(gtest_pch PRIVATE <gtest/gtest.h>)

# add_gauge_test(NAME source... [LIBS lib...]): a GoogleTest program run
# against the built module.
function(add_gauge_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_precompile_headers(${name} REUSE_FROM gtest_pch)
  # A test program's files as one translation unit: most of each file's
  # compile time is GoogleTest's code, generated once this way.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${name} PRIVATE ${NO_OPTIMISATION})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    GAUGE_FILE="${GAUGE_FILE}" SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  add_dependencies(${name} gauge_module)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "GAUGE_FILE=${GAUGE_FILE}")
endfunction()

# add_python_test(NAME script [args...]): a unittest script run by Debian's
# interpreter (python3-pefile and friends live there), given the module path;
# tests/ is on its import path for the shared pefile reader.
function(add_python_test name script)
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/${script}" ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "GAUGE_FILE=${GAUGE_FILE};SOURCE_ROOT=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests")
endfunction()
