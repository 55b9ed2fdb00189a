# 64-bit RISC-V boards (RV64GC), tested on qemu's default rv64 CPU.
set(orvinta_triplet riscv64-linux-gnu)
set(orvinta_processor riscv64)
set(orvinta_qemu "qemu-riscv64")
set(orvinta_deb_arch riscv64)
set(orvinta_rpm_arch riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
