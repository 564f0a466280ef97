# A static countdown for 32-bit ARM Linux with hardware floating point
# (ARMv7), with Debian's g++-arm-linux-gnueabihf and musl-dev:armhf.
# musl's time_t is 64-bit on every target.
set(triple arm-linux-gnueabihf)
set(musl arm-linux-musleabihf)
set(qemu arm)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(CPACK_RPM_PACKAGE_ARCHITECTURE armv7hl)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
