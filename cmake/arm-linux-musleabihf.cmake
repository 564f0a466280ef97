# A static countdown for 32-bit ARM Linux with hardware floating point
# (ARMv7), with Debian's g++-arm-linux-gnueabihf and musl-dev:armhf.
# musl's time_t is 64-bit on every target.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
