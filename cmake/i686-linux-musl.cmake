# A static countdown for 32-bit x86 Linux, with Debian's
# g++-i686-linux-gnu and musl-dev:i386.  musl's time_t is 64-bit on
# every target.
set(triple i686-linux-gnu)
set(musl i386-linux-musl)
set(qemu i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CPACK_RPM_PACKAGE_ARCHITECTURE i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
