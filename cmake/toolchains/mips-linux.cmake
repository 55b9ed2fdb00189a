# Big-endian MIPS32r2 routers. The toolchain emits hard-float code; tested on a 24Kf, a 24K
# with its FPU. Debian has no big-endian MIPS architecture any more, so no package.
set(orvinta_triplet mips-linux-gnu)
set(orvinta_processor mips)
set(orvinta_flags "-march=mips32r2")
set(orvinta_qemu "qemu-mips -cpu 24Kf")
set(orvinta_deb_arch "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
