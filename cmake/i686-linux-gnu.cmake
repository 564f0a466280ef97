# Cross-compiles countdown for 32-bit x86 Linux (Debian i386) with
# Debian's g++-i686-linux-gnu.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
