# Little-endian MIPS32: the routers of OpenWrt's mipsel_24kc target, whose 24Kc and 24KEc have
# no FPU, and release 1 boards such as the 4KEc. The code is MIPS32 release 1, which release 2
# CPUs run as well. The tool is built on musl, whose start-up, unlike glibc's, needs no FPU,
# and it does no floating point, so it runs on them. Debian's musl for mipsel is built for
# release 2, so musl is built from Debian's source with these flags. ORVINTA_QEMU_CPU names the
# CPU that the end-to-end suite runs the tool on. The toolchain emits hard-float code, so the
# unit tests and the stand-in, on glibc, run on a 24Kf, a 24K with its FPU.
set(ORVINTA_QEMU_CPU 24Kf CACHE STRING "The MIPS CPU that qemu emulates for the tool's tests")
set(orvinta_triplet mipsel-linux-gnu)
set(orvinta_processor mipsel)
set(orvinta_flags "-march=mips32")
set(orvinta_qemu "qemu-mipsel -cpu 24Kf")
set(orvinta_tool_qemu "qemu-mipsel -cpu ${ORVINTA_QEMU_CPU}")
set(orvinta_deb_arch mipsel)
set(orvinta_musl mipsel-linux-musl)
set(orvinta_musl_from_source ON)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
