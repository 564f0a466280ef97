# Cross-compiles countdown for 32-bit ARM Linux with hardware floating
# point (Debian armhf) with Debian's g++-arm-linux-gnueabihf.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
