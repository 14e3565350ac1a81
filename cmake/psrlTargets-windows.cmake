# psrl::psrl of a Windows installation or release archive: psrl.dll, its import library
# psrl.lib and the folder of psrl.h, found from this file's place (lib/cmake/psrl), so that
# the archive works wherever it is unpacked.
get_filename_component(_psrl_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET psrl::psrl)
  add_library(psrl::psrl SHARED IMPORTED)
  set_target_properties(psrl::psrl PROPERTIES
    IMPORTED_LOCATION "${_psrl_prefix}/bin/psrl.dll"
    IMPORTED_IMPLIB "${_psrl_prefix}/lib/psrl.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${_psrl_prefix}/include")
endif()
unset(_psrl_prefix)
