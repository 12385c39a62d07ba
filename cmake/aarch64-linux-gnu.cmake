# Cross build for 64-bit ARM Linux with Debian's cross compilers (g++-aarch64-linux-gnu),
# the tests run under user-mode QEMU (qemu-user):
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# These machines have no binfmt handler, so every target program, including the test
# binaries that CTest and gtest_discover_tests start, is run through the emulator below.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(AGMPI_CROSS_TRIPLE aarch64-linux-gnu)
set(AGMPI_CROSS_SYSROOT /usr/${AGMPI_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${AGMPI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${AGMPI_CROSS_TRIPLE}-g++)

# -L gives QEMU the target's dynamic loader and shared libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${AGMPI_CROSS_SYSROOT})

# Libraries and headers come from the target's tree only, so that the x86-64 GoogleTest
# or Google Benchmark of the build machine is never picked up; programs (nm, the
# emulator) come from the build machine.
set(CMAKE_FIND_ROOT_PATH ${AGMPI_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
