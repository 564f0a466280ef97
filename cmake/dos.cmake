# Cross-compiles COUNTDOW.COM, a DOS .COM program for a 386 or later, with
# Debian's g++ and GNU ld alone: 16-bit code, no C library, the image laid
# out by src/dos/com.ld.  The i386 g++ rather than the native one: only
# it has the 32-bit headers behind libstdc++'s <cstddef> and <cstdint>, and
# Debian's multilib packages, which would give the native one those, cannot
# be installed beside its cross compilers.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_CXX_COMPILER ${platform_compiler})
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static")
# A test program cannot be linked without the project's linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
