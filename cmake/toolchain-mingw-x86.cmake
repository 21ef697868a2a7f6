# 32-bit Windows programs with MinGW-w64 (the bitness of the maker's 32-bit access library).
# Compiled and linked only: 32-bit Wine does not run on every build machine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(NIMBREL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
