# The gauge's name (of its file, its export directory and its header) and its
# version, said here only. The builds include this file; shell scripts and
# the release packer run it as `cmake -P module/identity.cmake name|version`,
# which prints the one asked for, so CMake is the only reader.
set(GAUGE_NAME "Quarn_Zr80.gas_producer")
set(GAUGE_VERSION 1.0.0)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(CMAKE_ARGC EQUAL 4 AND CMAKE_ARGV3 STREQUAL "name")
    set(value "${GAUGE_NAME}")
  elseif(CMAKE_ARGC EQUAL 4 AND CMAKE_ARGV3 STREQUAL "version")
    set(value "${GAUGE_VERSION}")
  else()
    message(FATAL_ERROR "usage: cmake -P module/identity.cmake name|version")
  endif()
  # To standard output: message() would add dashes or go to standard error.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${value}")
endif()
