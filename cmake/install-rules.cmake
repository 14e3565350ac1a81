# What `cmake --install` puts under the prefix, included by the top-level CMakeLists.txt:
#
#   Linux                                  Windows
#   lib/psrl/libpsrl.so                    bin/psrl.dll, bin/psrl.dll.debug
#                                          lib/psrl.lib, lib/libpsrl.dll.a, lib/psrl.def
#   include/psrl.h                         include/psrl.h
#   bin/psrl                               bin/psrl.exe
#   lib/cmake/psrl/psrlConfig*.cmake, psrlTargets*.cmake (psrl::psrl)
#   lib/pkgconfig/psrl.pc
#   share/doc/psrl/: README.md, LICENSE, CHANGELOG.md, docs/ (as in the source tree, so
#                    that the README's links hold)
#   share/psrl/examples/: hosts/ (the example hosts, which build on their own against
#                         this installation) and store/ (the sample store)
#
# On Linux the library goes to lib/psrl/, a folder of its own, not to lib/: it is a
# plug-in that a host loads, not a shared library for the dynamic linker's search path.
# It reads its store (plg.dat, psrl.ini) from the folder it was loaded from, and finds
# that folder by its own file name, libpsrl.so; so it has no SONAME, no versioned file
# names and no symbolic links, and a host that wants a store of its own loads a copy that
# lies beside that store. A host linked against it needs that folder on its run path:
# psrl.pc gives -Wl,-rpath, and CMake adds it for psrl::psrl in the host's build tree.
#
# Components: Runtime (the library and its debug file), Tool, Headers, MSVC (psrl.lib and
# psrl.def), Development (GNU import library, CMake package, pkg-config file), Notices
# (LICENSE, CHANGELOG.md, the integration guide), Documentation (README.md, docs/) and
# Examples.

include(CMakePackageConfigHelpers)

if(WIN32)
  set(PSRL_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_LIBDIR})
else()
  set(PSRL_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_LIBDIR}/psrl)
endif()
set(PSRL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/psrl)

install(TARGETS psrl EXPORT psrlTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
        LIBRARY DESTINATION ${PSRL_INSTALL_LIBRARYDIR} COMPONENT Runtime
        ARCHIVE DESTINATION ${PSRL_INSTALL_LIBRARYDIR} COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/psrl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Headers)
if(TARGET psrl_cli)
  install(TARGETS psrl_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
endif()

if(WIN32)
  install(FILES $<TARGET_FILE:psrl>.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/src/psrl.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT MSVC)
  if(TARGET psrl_msvc_import_library)
    install(FILES $<TARGET_PROPERTY:psrl_msvc_import_library,PSRL_FILE>
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT MSVC)
  endif()
endif()

# find_package(psrl): psrl::psrl with its header folder. On Windows, where psrl.lib is
# made, the target stands for psrl.dll and psrl.lib, which every Windows linker takes
# (MSVC's, lld-link, and the GNU linker of mingw-w64), rather than the GNU-only
# libpsrl.dll.a that CMake's export would name.
if(WIN32 AND TARGET psrl_msvc_import_library)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/psrlTargets-windows.cmake
          DESTINATION ${PSRL_INSTALL_CMAKEDIR} RENAME psrlTargets.cmake COMPONENT Development)
else()
  install(EXPORT psrlTargets NAMESPACE psrl:: DESTINATION ${PSRL_INSTALL_CMAKEDIR}
          COMPONENT Development)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/psrlConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/psrlConfig.cmake
                              INSTALL_DESTINATION ${PSRL_INSTALL_CMAKEDIR})
# 1.x hosts keep working with any later 1.y: the one export does not change within a
# major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/psrlConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/psrlConfig.cmake ${PROJECT_BINARY_DIR}/psrlConfigVersion.cmake
        DESTINATION ${PSRL_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: psrl.pc, relocatable (paths relative to the .pc file's own folder).
if(WIN32)
  set(PSRL_PC_LIBS "-L\${libdir} -lpsrl")
else()
  set(PSRL_PC_LIBS "-L\${libdir} -Wl,-rpath,\${libdir} -lpsrl")
endif()
file(RELATIVE_PATH PSRL_PC_PREFIX_FROM_PC_DIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" PSRL_PC_PREFIX_FROM_PC_DIR "${PSRL_PC_PREFIX_FROM_PC_DIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/psrl.pc.in ${PROJECT_BINARY_DIR}/psrl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/psrl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Notices)
# The integration guide, where the tree has one. The documents keep the source tree's
# layout (README.md beside docs/), so that the links between them hold once installed.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/integration.md)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/integration.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
          COMPONENT Notices)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT Documentation)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        COMPONENT Documentation PATTERN integration.md EXCLUDE)

# The example hosts, their test runner and expected lines, and the sample store: what
# the integration guide's last section builds and runs.
install(FILES ${PROJECT_SOURCE_DIR}/examples/hosts/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/hosts/psrl_host.c
              ${PROJECT_SOURCE_DIR}/examples/hosts/psrl_host.py
              ${PROJECT_SOURCE_DIR}/examples/hosts/PsrlHost.cs
              ${PROJECT_SOURCE_DIR}/examples/hosts/split_line.py
              ${PROJECT_SOURCE_DIR}/examples/hosts/run_host.cmake
              ${PROJECT_SOURCE_DIR}/examples/hosts/expected_lines.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/psrl/examples/hosts COMPONENT Examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/store/psrl.ini ${PROJECT_SOURCE_DIR}/examples/store/plg.dat
        DESTINATION ${CMAKE_INSTALL_DATADIR}/psrl/examples/store COMPONENT Examples)
