# What the two MinGW-w64 toolchain files share; each sets JOV_MINGW_TRIPLET
# (x86_64-w64-mingw32 or i686-w64-mingw32) before including this file.
#
# The -posix compiler variant: the -win32 one ships a libstdc++ without
# std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${JOV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JOV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${JOV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${JOV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so a DLL or program needs no
# DLL beside it but the system's own.
set(JOV_MINGW_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${JOV_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${JOV_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${JOV_MINGW_STATIC_RUNTIME}")
