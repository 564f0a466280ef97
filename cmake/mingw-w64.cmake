# Cross-compiles a Windows countdown.exe with Debian's mingw-w64: 64-bit,
# or for the `triple` and processor of a toolchain that includes this one
# (i686-w64-mingw32.cmake).  The -posix compiler by its full name: once
# the win32 variant is installed too, the plain name may point at that one.
if(NOT triple)
	set(triple x86_64-w64-mingw32)
	set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)  # for GoogleTest's project, which enables C
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
