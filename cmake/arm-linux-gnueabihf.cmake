# Cross-compiles countdown for 32-bit ARM Linux with hardware floating
# point (Debian armhf) with Debian's g++-arm-linux-gnueabihf.
set(triple arm-linux-gnueabihf)
set(qemu arm)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
