# x86_64 PCs and boards: the tool on musl, built with this machine's own g++. Not a cross
# build: the tests and the stand-in run natively.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(ORVINTA_MUSL x86_64-linux-musl CACHE STRING "musl's triplet")
set(ORVINTA_STATIC ON CACHE BOOL "Link the executables statically")
set(ORVINTA_RPM_ARCHITECTURE x86_64 CACHE STRING "RPM architecture of the package")
