# A static countdown for 64-bit ARM Linux, with Debian's
# g++-aarch64-linux-gnu and musl-dev:arm64.
set(triple aarch64-linux-gnu)
set(musl aarch64-linux-musl)
set(qemu aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CPACK_RPM_PACKAGE_ARCHITECTURE aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
