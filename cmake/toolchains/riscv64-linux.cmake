# 64-bit RISC-V boards (RV64GC), tested on qemu's default rv64 CPU. The tool is built on musl,
# which Debian packages for no riscv64, from Debian's source.
set(orvinta_triplet riscv64-linux-gnu)
set(orvinta_processor riscv64)
set(orvinta_qemu "qemu-riscv64")
set(orvinta_deb_arch riscv64)
set(orvinta_rpm_arch riscv64)
set(orvinta_musl riscv64-linux-musl)
set(orvinta_musl_from_source ON)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
