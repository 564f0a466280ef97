# What the Linux cross toolchains share: Debian's cross compiler of the
# platform, its C library as the root to search, and qemu-user to run
# what it builds on this machine, with the same C library, on the oldest
# processor of the platform (cmake/platforms.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${platform_compiler})
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${platform_qemu}-static -cpu ${platform_cpu}
	-L /usr/${triple} CACHE STRING "Runs this build's executables here")
