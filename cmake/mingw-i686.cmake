# 32-bit Windows, the shipping target: PE32 i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PSRL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Test programs run through 32-bit Wine, whose i386 processes qemu emulates, in a prefix
# of their own inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine32-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
