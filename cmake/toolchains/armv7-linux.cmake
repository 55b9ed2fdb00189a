# Cross build for ARMv7 boards, with Debian's arm-linux-gnueabihf toolchain.
# Board builds link statically: the one file copied onto the board is the whole install.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(ORVINTA_STATIC ON CACHE BOOL "Link the executables statically")
set(ORVINTA_DEB_ARCHITECTURE armhf CACHE STRING "Debian architecture of the packages")

# Tests run on the board's own CPU, emulated; the unit tests link dynamically against the
# cross toolchain's libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu cortex-a7 -L /usr/arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
