# GAUGE_GIT_DESCRIBE: `git describe` of the checkout being built, empty when
# the sources are not a git checkout. Read at configure time.
if(NOT DEFINED GAUGE_GIT_DESCRIBE)
  execute_process(
    COMMAND git describe --always --dirty --tags
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE GAUGE_GIT_DESCRIBE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0)
    set(GAUGE_GIT_DESCRIBE "")
  endif()
endif()
