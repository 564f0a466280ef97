# Cross-compiles countdown for 32-bit x86 Linux (Debian i386) with
# Debian's g++-i686-linux-gnu.
set(triple i686-linux-gnu)
set(qemu i386)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
