# 64-bit ARM boards (Pi 3, 4 and 5 on a 64-bit OS), tested on the oldest such CPU, Cortex-A53.
set(orvinta_triplet aarch64-linux-gnu)
set(orvinta_processor aarch64)
set(orvinta_qemu "qemu-aarch64 -cpu cortex-a53")
set(orvinta_deb_arch arm64)
set(orvinta_rpm_arch aarch64)
set(orvinta_musl aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
