# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix, the
# POSIX thread model that std::thread needs); the tests run under Wine (wine64):
#   cmake -S . -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake
# Every target program, the test binaries that CTest and gtest_discover_tests start
# included, runs through the loader below, in a Wine prefix of the build folder's own,
# so that a build needs nothing of the user's ~/.wine and CI starts from nothing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(AGMPI_CROSS_TRIPLE x86_64-w64-mingw32)
set(AGMPI_CROSS_SYSROOT /usr/${AGMPI_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${AGMPI_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AGMPI_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${AGMPI_CROSS_TRIPLE}-windres)

# GCC keeps the Windows stack aligned to 16 bytes only, yet may spill a 32-byte AVX value
# with an aligned move; the assembler then writes every aligned vector move as an
# unaligned one, which costs nothing on aligned data.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# A static program: without it a threaded MinGW program needs libwinpthread-1.dll,
# libgcc_s_seh-1.dll and libstdc++-6.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(AGMPI_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env;WINEPREFIX=${AGMPI_WINE_PREFIX};WINEDEBUG=-all;/usr/lib/wine/wine64)

set(CMAKE_FIND_ROOT_PATH ${AGMPI_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
