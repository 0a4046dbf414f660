# 32-bit Windows build with MinGW-w64 (Debian g++-mingw-w64-i686). Build only:
# no emulator, as 32-bit Windows code cannot run on these machines.
set(JOV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
