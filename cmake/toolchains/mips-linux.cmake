# Big-endian MIPS32r2 with an FPU: the build whose suite shows that nothing depends on the
# byte order. The toolchain emits hard-float code, so it is tested on a 24Kf, a 24K with its
# FPU; the FPU-less CPUs of MIPS routers cannot run it, so it is not released.
set(orvinta_triplet mips-linux-gnu)
set(orvinta_processor mips)
set(orvinta_flags "-march=mips32r2")
set(orvinta_qemu "qemu-mips -cpu 24Kf")
set(orvinta_deb_arch "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
