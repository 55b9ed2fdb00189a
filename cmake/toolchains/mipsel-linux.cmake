# Little-endian MIPS32r2 with an FPU. The toolchain emits hard-float code, even in the static C
# library's start-up, so it is tested on a 24Kf, a 24K with its FPU; a 24Kc cannot run it.
set(orvinta_triplet mipsel-linux-gnu)
set(orvinta_processor mipsel)
set(orvinta_flags "-march=mips32r2")
set(orvinta_qemu "qemu-mipsel -cpu 24Kf")
set(orvinta_deb_arch mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
