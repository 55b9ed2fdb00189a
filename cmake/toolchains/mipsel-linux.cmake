# Little-endian MIPS32r2 routers. The toolchain emits hard-float code; tested on a 24Kf, a 24K
# with its FPU.
set(orvinta_triplet mipsel-linux-gnu)
set(orvinta_processor mipsel)
set(orvinta_flags "-march=mips32r2")
set(orvinta_qemu "qemu-mipsel -cpu 24Kf")
set(orvinta_deb_arch mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
