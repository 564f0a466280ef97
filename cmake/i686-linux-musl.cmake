# A static countdown for 32-bit x86 Linux, with Debian's
# g++-i686-linux-gnu and musl-dev:i386.  musl's time_t is 64-bit on
# every target.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
