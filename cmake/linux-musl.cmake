# What the static Linux toolchains share: one executable that runs on any
# Linux kernel, whatever C library the system has, if any.  Debian's g++
# for the platform compiles against musl's headers and links its libc.a
# into a static PIE; qemu-user runs the foreign ones here, on the oldest
# processor of the platform (cmake/platforms.txt).
#
# musl-gcc, the wrapper round gcc, would drop libstdc++'s headers, so
# this is plain g++: libstdc++'s header folders ahead of musl's, and the
# link line spelled out, since g++'s own would bring glibc's start files,
# libstdc++ and, on ARM, glibc's dynamic linker.  libstdc++ itself is not
# linked: the command takes nothing from it but headers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${platform_compiler})
set(libc /usr/lib/${platform_multiarch})
set(CMAKE_FIND_ROOT_PATH ${libc})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(NOT platform_qemu STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
	set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${platform_qemu}-static -cpu ${platform_cpu}
		CACHE STRING "Runs this build's executables here")
endif()

# libstdc++'s header folders from g++'s own search list, then GCC's own
# (stddef.h, stdint.h), then musl's: none of glibc's
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v -
	INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
	search "${search}")
string(REPLACE "\n" ";" search "${search}")
set(includes)
foreach(dir IN LISTS search)
	string(STRIP "${dir}" dir)
	if(dir MATCHES "/c\\+\\+/[0-9]+(/|$)")
		string(APPEND includes " -isystem ${dir}")
	endif()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
	OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(APPEND includes " -isystem ${gcc_include} -isystem /usr/include/${platform_multiarch}")
# libstdc++'s os_defines.h asks glibc's version; musl has none.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc${includes} '-D__GLIBC_PREREQ(major,minor)=0'")

foreach(file crtbeginS.o crtendS.o libgcc.a libgcc_eh.a)
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
		OUTPUT_VARIABLE gcc_${file} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# -static-pie after CMake's own -pie (for position-independent code),
# which would otherwise win, and --no-dynamic-linker, without which GCC
# for ARM names glibc's dynamic linker all the same.
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -static-pie -Wl,--no-dynamic-linker ${libc}/rcrt1.o ${libc}/crti.o ${gcc_crtbeginS.o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -Wl,--start-group ${libc}/libc.a ${gcc_libgcc.a} ${gcc_libgcc_eh.a} -Wl,--end-group ${gcc_crtendS.o} ${libc}/crtn.o")
