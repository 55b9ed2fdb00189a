# Big-endian MIPS32: the routers of OpenWrt's mips_24kc target (ath79 SoCs) and its mips_4kec
# boards, whose CPUs have no FPU. The code is MIPS32 release 1, which release 2 CPUs run as
# well. The tool is built on musl, which Debian packages for no big-endian MIPS, from Debian's
# source with these flags. ORVINTA_QEMU_CPU names the CPU that the end-to-end suite runs the
# tool on. The toolchain emits hard-float code, so the unit tests and the stand-in, on glibc,
# run on a 24Kf, a 24K with its FPU. Debian has no such architecture: no Debian package.
set(ORVINTA_QEMU_CPU 24Kf CACHE STRING "The MIPS CPU that qemu emulates for the tool's tests")
set(orvinta_triplet mips-linux-gnu)
set(orvinta_processor mips)
set(orvinta_flags "-march=mips32")
set(orvinta_qemu "qemu-mips -cpu 24Kf")
set(orvinta_tool_qemu "qemu-mips -cpu ${ORVINTA_QEMU_CPU}")
set(orvinta_deb_arch "")
set(orvinta_musl mips-linux-musl)
set(orvinta_musl_from_source ON)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
