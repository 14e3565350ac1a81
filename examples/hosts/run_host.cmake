# Runs one example host as it would be installed: a fresh folder WORK holding a copy of
# the library LIBRARY, of the host file HOST and of the sample store STORE (a folder).
# The command follows "--"; "<WORK>" in it stands for the folder. Passes when the host
# exits with 0, prints exactly the lines of EXPECTED, and the store is left empty.
#
#   cmake -DWORK=... -DLIBRARY=... -DHOST=... -DSTORE=... -DEXPECTED=... \
#         -P run_host.cmake -- COMMAND [ARGUMENT...]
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
