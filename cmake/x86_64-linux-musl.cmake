# A static countdown for 64-bit x86 Linux, linked with Debian's musl
# (musl-dev).
set(triple x86_64-linux-gnu)
set(musl x86_64-linux-musl)
set(qemu "")
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CPACK_RPM_PACKAGE_ARCHITECTURE x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
