# Cross-compiles countdown for 64-bit ARM Linux (Debian arm64) with
# Debian's g++-aarch64-linux-gnu.
set(triple aarch64-linux-gnu)
set(qemu aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
