# Scripts and make_zip.py learn the gauge's name and version by running
# module/identity.cmake; it must print exactly what the build used, one line
# each, and refuse anything else it is asked.
# Usage: cmake -DROOT=DIR -DGAUGE_FILE=FILE -DVERSION=V -P check_identity.cmake
set(identity "${ROOT}/module/identity.cmake")
get_filename_component(name "${GAUGE_FILE}" NAME_WLE)

foreach(case "name;${name}" "version;${VERSION}")
  list(GET case 0 asked)
  list(GET case 1 expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${identity}" ${asked}
    OUTPUT_VARIABLE printed RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT printed STREQUAL "${expected}\n")
    message(FATAL_ERROR "identity.cmake ${asked}: status ${status}, printed "
      "\"${printed}\" instead of \"${expected}\\n\"")
  endif()
endforeach()

foreach(args "" "nam" "name;version")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${identity}" ${args}
    OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(status EQUAL 0 OR NOT printed STREQUAL "" OR NOT errors MATCHES "usage:")
    message(FATAL_ERROR "identity.cmake \"${args}\": status ${status}, "
      "printed \"${printed}\", no usage message")
  endif()
endforeach()

execute_process(COMMAND /usr/bin/python3 "${ROOT}/release/make_zip.py" --version
  OUTPUT_VARIABLE printed RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT printed STREQUAL "make_zip ${VERSION}\n")
  message(FATAL_ERROR "make_zip.py --version: status ${status}, printed \"${printed}\"")
endif()
message(STATUS "identity.cmake prints ${name} and ${VERSION}")
