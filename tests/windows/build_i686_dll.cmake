# Builds the shipping psrl.dll (32-bit Windows) from the source tree with the mingw-w64
# toolchain, then checks its tables (check_dll_tables.cmake):
#   cmake -DSOURCE_DIR=<tree> -DBINARY_DIR=<build folder> -P this file
# Prints "mingw-w64 i686 toolchain not installed" and succeeds when the compiler is
# missing; the test that runs this script counts that as skipped.
cmake_minimum_required(VERSION 3.25)

find_program(compiler i686-w64-mingw32-g++-posix)
find_program(objdump i686-w64-mingw32-objdump)
if(NOT compiler OR NOT objdump)
  message(STATUS "mingw-w64 i686 toolchain not installed")
  return()
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-i686.cmake
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPSRL_WERROR=ON -DPSRL_BUILD_TESTS=OFF
          -DPSRL_BUILD_TOOLS=OFF -DPSRL_BUILD_BENCHMARKS=OFF
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the i686 build failed:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target psrl
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the i686 psrl.dll failed:\n${output}")
endif()

set(DLL ${BINARY_DIR}/src/psrl.dll)
set(OBJDUMP ${objdump})
set(FORMAT pei-i386)
include(${CMAKE_CURRENT_LIST_DIR}/check_dll_tables.cmake)
