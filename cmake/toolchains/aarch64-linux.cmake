# Cross build for 64-bit ARM boards, with Debian's aarch64-linux-gnu toolchain.
# Board builds link statically: the one file copied onto the board is the whole install.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(ORVINTA_STATIC ON CACHE BOOL "Link the executables statically")
set(ORVINTA_DEB_ARCHITECTURE arm64 CACHE STRING "Debian architecture of the packages")

# Tests run on the board's own CPU, emulated; the unit tests link dynamically against the
# cross toolchain's libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu cortex-a53 -L /usr/aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
