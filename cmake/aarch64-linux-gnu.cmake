# Cross-compiles countdown for 64-bit ARM Linux (Debian arm64) with
# Debian's g++-aarch64-linux-gnu.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
