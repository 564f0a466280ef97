# A static countdown for 64-bit x86 Linux, linked with Debian's musl
# (musl-dev).
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
