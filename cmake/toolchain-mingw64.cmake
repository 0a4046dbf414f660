# 64-bit Windows build with MinGW-w64 (Debian g++-mingw-w64-x86-64). Tests run
# under wine (Debian wine64) in a wine prefix of this build folder's own.
set(JOV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

get_filename_component(JOV_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${JOV_WINE_RUN}" "${CMAKE_BINARY_DIR}/wineprefix")
