# The release archive, made with CPack: `cpack` in a build folder writes
# psrl-<version>-<system>-<processor>.zip. It holds what an integrator takes: the library
# and its debug file, the psrl command, psrl.h, psrl.lib and psrl.def (Windows), the CMake
# package (find_package(psrl) with -Dpsrl_DIR=<archive>/lib/cmake/psrl), the pkg-config
# file and GNU import library, README.md with every document it and the others link to
# (docs/, the command's manual docs/psrl.md among them), LICENSE, CHANGELOG.md, and the
# example hosts with the sample store.
set(CPACK_PACKAGE_NAME psrl)
set(CPACK_PACKAGE_VENDOR "the psrl authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Runtime Tool Headers MSVC Development Notices Documentation Examples)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The programs without their debug information (psrl.dll has left its own in
# psrl.dll.debug already, and keeps the link to it).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
