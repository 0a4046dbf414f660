# 32-bit Linux build on a 64-bit host: the native compilers with -m32
# (Debian g++-multilib). This kernel cannot exec 32-bit programs, so tests run
# under qemu-i386 (Debian qemu-user), which takes the 32-bit loader and
# libraries from the host's own / (-L /).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The flags reach the link step as well, so the linker picks the 32-bit
# libraries. 64-bit file offsets and times for every file alike, so files past
# 2 GiB and dates past 2038 work and no structure changes size between files.
set(JOV_LINUX32_FLAGS "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${JOV_LINUX32_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${JOV_LINUX32_FLAGS}")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /)
