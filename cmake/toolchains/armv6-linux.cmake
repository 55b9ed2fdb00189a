# Every 32-bit ARM board, from the ARMv6 of the Pi Zero and Pi 1 on. The code is soft-float
# ARMv6, and a static binary carries its own C library, so the one binary runs on armel and
# armhf systems alike (Raspberry Pi OS's armhf is ARMv6 with VFP, Debian's is ARMv7).
set(orvinta_triplet arm-linux-gnueabi)
set(orvinta_processor arm)
set(orvinta_flags "-march=armv6 -marm -mfloat-abi=soft")
set(orvinta_qemu "qemu-arm -cpu arm1176")
set(orvinta_deb_arch armel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
