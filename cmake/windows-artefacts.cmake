# What a Windows build ships besides the code, included by src/CMakeLists.txt:
# - version resources in psrl.dll and psrl.exe, from project(VERSION);
# - psrl.lib, the import library that MSVC's linker takes (the GNU libpsrl.dll.a does not
#   pass an x86 link with /SAFESEH), made from src/psrl.def with llvm-dlltool;
# - psrl.dll without its debug information, which goes to psrl.dll.debug beside it, found
#   by debuggers through the DLL's .gnu_debuglink.

function(psrl_add_version_resource target fileName description fileType)
  set(PSRL_RC_FILE_NAME ${fileName})
  set(PSRL_RC_DESCRIPTION ${description})
  set(PSRL_RC_FILE_TYPE ${fileType})
  get_filename_component(PSRL_RC_INTERNAL_NAME ${fileName} NAME_WE)
  set(resource ${PROJECT_BINARY_DIR}/version/${fileName}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()

# psrl.exe gets its own from the top-level CMakeLists.txt.
psrl_add_version_resource(psrl psrl.dll "Report of finished game sessions" VFT_DLL)

# psrl.lib beside psrl.dll.
find_program(PSRL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
             DOC "llvm-dlltool, which makes the MSVC import library psrl.lib")
if(PSRL_LLVM_DLLTOOL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
  else()
    set(machine i386:x86-64)
  endif()
  set(importLibrary ${PROJECT_BINARY_DIR}/src/psrl.lib)
  add_custom_command(
    OUTPUT ${importLibrary}
    COMMAND ${PSRL_LLVM_DLLTOOL} -m ${machine} -D psrl.dll -d ${PROJECT_SOURCE_DIR}/src/psrl.def
            -l ${importLibrary}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/psrl.def
    COMMENT "Making the MSVC import library psrl.lib"
    VERBATIM)
  add_custom_target(psrl_msvc_import_library ALL DEPENDS ${importLibrary})
  # Where the install rules and the tests find it.
  set_target_properties(psrl_msvc_import_library PROPERTIES PSRL_FILE ${importLibrary})
else()
  message(WARNING "llvm-dlltool not found (Debian package llvm): psrl.lib is not made")
endif()

# The debug information out of psrl.dll, after each link (the tests load the stripped DLL).
# The symbol table goes too: psrl.dll.debug keeps it, and a debugger reads it from there.
add_custom_command(
  TARGET psrl POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:psrl> $<TARGET_FILE_NAME:psrl>.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:psrl>.debug
          $<TARGET_FILE_NAME:psrl>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:psrl>
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/psrl.dll.debug
  COMMENT "Moving the debug information of psrl.dll into psrl.dll.debug"
  VERBATIM)
