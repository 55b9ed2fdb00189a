# Cross build for ARMv6 boards such as the Pi Zero and Pi 1, with Debian's arm-linux-gnueabi toolchain.
# Board builds link statically: the one file copied onto the board is the whole install.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# armel is the soft-float ABI: the code runs on every ARM Linux board from ARMv6 on.
set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm -mfloat-abi=soft")
set(ORVINTA_STATIC ON CACHE BOOL "Link the executables statically")
set(ORVINTA_DEB_ARCHITECTURE armel CACHE STRING "Debian architecture of the packages")

# Tests run on the board's own CPU, emulated; the unit tests link dynamically against the
# cross toolchain's libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L /usr/arm-linux-gnueabi)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
