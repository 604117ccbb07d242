# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the samples into WORK_DIR with GENERATOR and compares every file made with the one
# committed under SOURCE_DIR: a painter that drifts, or a sample committed by hand, fails here.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${GENERATOR}" "${WORK_DIR}" RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "vellumo-make-samples failed (${status})")
endif()

file(GLOB_RECURSE made RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
list(SORT made)
list(LENGTH made count)
if(count EQUAL 0)
  message(FATAL_ERROR "vellumo-make-samples made nothing")
endif()
set(differ "")
foreach(file IN LISTS made)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/${file}" "${SOURCE_DIR}/${file}"
                  RESULT_VARIABLE different OUTPUT_QUIET ERROR_QUIET)
  if(different)
    list(APPEND differ "${file}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "made anew, these differ from the committed files (the new ones are in ${WORK_DIR}): ${differ}")
endif()
message(STATUS "${count} samples made, each the same as the committed file: ${made}")
file(REMOVE_RECURSE "${WORK_DIR}")
