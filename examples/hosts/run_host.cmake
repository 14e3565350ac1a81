# Runs one example host as it would be installed: a fresh folder WORK holding a copy of
# the library LIBRARY, of the host file HOST and of the sample store STORE (a folder).
# The command follows "--"; "<WORK>" in it stands for the folder. Passes when the host
# exits with 0, prints exactly the lines of EXPECTED, and the store is left empty.
# With EXPECT_FAILURE (a regular expression) it passes instead when the host exits with
# 2, prints a message on standard error that matches it, no more than five lines and no
# trace of a crash, prints nothing on standard output, and leaves the store as it was.
#
#   cmake -DWORK=... -DLIBRARY=... -DHOST=... -DSTORE=... -DEXPECTED=... \
#         [-DEXPECT_FAILURE=REGEX] -P run_host.cmake -- COMMAND [ARGUMENT...]
set(command)
set(after_separator OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  set(argument "${CMAKE_ARGV${index}}")
  if(after_separator)
    string(REPLACE "<WORK>" "${WORK}" argument "${argument}")
    list(APPEND command "${argument}")
  elseif(argument STREQUAL "--")
    set(after_separator ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "run_host.cmake: no command after --")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${LIBRARY}" "${HOST}" "${STORE}/psrl.ini" "${STORE}/plg.dat" DESTINATION "${WORK}")

execute_process(COMMAND ${command} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")

if(EXPECT_FAILURE)
  if(NOT status EQUAL 2)
    message(FATAL_ERROR "the host exited with ${status}, not 2")
  endif()
  if(NOT err MATCHES "${EXPECT_FAILURE}")
    message(FATAL_ERROR "the host's message does not match '${EXPECT_FAILURE}'")
  endif()
  string(REGEX MATCHALL "\n" line_ends "${err}")
  list(LENGTH line_ends lines)
  if(lines GREATER 5 OR err MATCHES "Traceback|Unhandled|Exception|   at ")
    message(FATAL_ERROR "the host's message is not a plain one")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "the host printed lines")
  endif()
  file(READ "${STORE}/plg.dat" original)
  file(READ "${WORK}/plg.dat" after)
  if(NOT after STREQUAL original)
    message(FATAL_ERROR "the host changed the store")
  endif()
  return()
endif()

if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host exited with ${status}")
endif()
# Windows programs end their lines with CR LF.
string(REPLACE "\r" "" out "${out}")
file(READ "${EXPECTED}" expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the host printed other lines than ${EXPECTED}")
endif()
file(STRINGS "${WORK}/plg.dat" sections REGEX "^\\[")
if(sections)
  message(FATAL_ERROR "sessions are left in the store: ${sections}")
endif()
