# Every 32-bit ARM board, from the ARMv5TE of older NAS boxes and plug computers on. The code is
# soft-float ARMv5TE, and a static binary carries its own C library, so the one binary runs on
# armel and armhf systems alike. The tool is built on musl for Debian's armel, which is
# ARMv5TE soft-float too. ORVINTA_QEMU_CPU names the emulated CPU that the tests run on.
set(ORVINTA_QEMU_CPU arm926 CACHE STRING "The 32-bit ARM CPU that qemu emulates for the tests")
set(orvinta_triplet arm-linux-gnueabi)
set(orvinta_processor arm)
set(orvinta_flags "-march=armv5te -marm -mfloat-abi=soft")
set(orvinta_qemu "qemu-arm -cpu ${ORVINTA_QEMU_CPU}")
set(orvinta_deb_arch armel)
set(orvinta_rpm_arch armv7hl)
set(orvinta_musl arm-linux-musleabi)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
