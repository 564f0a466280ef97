# A static countdown for 64-bit ARM Linux, with Debian's
# g++-aarch64-linux-gnu and musl-dev:arm64.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
