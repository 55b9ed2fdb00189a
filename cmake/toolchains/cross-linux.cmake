# What every board's cross build shares, with Debian's cross toolchains. The board's own file
# sets, before including this one:
#   orvinta_triplet   the toolchain's prefix and sysroot name, such as aarch64-linux-gnu
#   orvinta_processor CMAKE_SYSTEM_PROCESSOR
#   orvinta_qemu      the qemu-user emulator and the CPU it emulates, such as qemu-arm -cpu arm1176
#   orvinta_deb_arch  the Debian architecture of its packages; empty where Debian has none
#   orvinta_rpm_arch  optional: the RPM architecture of its package, where RPM systems run it
#   orvinta_flags     optional: compiler flags that pin the instruction set
#   orvinta_musl      optional: musl's triplet, for a board whose tool is released on musl
#   orvinta_musl_from_source  optional: ON where no Debian package of musl serves the board,
#                     which then builds Debian's musl source with its compiler and flags
#   orvinta_tool_qemu optional: the emulator and CPU for the tool, where they are not
#                     orvinta_qemu's (which runs the unit tests and the stand-in)
# Board builds link statically: the one file copied onto the board is the whole install.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${orvinta_processor})
set(CMAKE_C_COMPILER ${orvinta_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${orvinta_triplet}-g++)
set(CMAKE_C_FLAGS_INIT "${orvinta_flags}")
set(CMAKE_CXX_FLAGS_INIT "${orvinta_flags}")

set(ORVINTA_STATIC ON CACHE BOOL "Link the executables statically")
set(ORVINTA_MUSL "${orvinta_musl}" CACHE STRING "musl's triplet, to build the tool on musl")
set(ORVINTA_MUSL_FROM_SOURCE "${orvinta_musl_from_source}" CACHE BOOL
    "Build musl from Debian's source for this board, not take Debian's package")
set(ORVINTA_DEB_ARCHITECTURE "${orvinta_deb_arch}" CACHE STRING
    "Debian architecture of the packages")
set(ORVINTA_RPM_ARCHITECTURE "${orvinta_rpm_arch}" CACHE STRING
    "RPM architecture of the package; none is made when empty")

# Tests run on the board's own CPU, emulated; the unit tests link dynamically against the
# cross toolchain's libraries.
separate_arguments(CMAKE_CROSSCOMPILING_EMULATOR UNIX_COMMAND
                   "${orvinta_qemu} -L /usr/${orvinta_triplet}")
if(NOT DEFINED orvinta_tool_qemu)
  set(orvinta_tool_qemu "${orvinta_qemu}")
endif()
set(ORVINTA_TOOL_EMULATOR "${orvinta_tool_qemu}" CACHE STRING
    "The emulator and CPU that the end-to-end suite runs the tool on")

set(CMAKE_FIND_ROOT_PATH /usr/${orvinta_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
