# Cross-compiles a Windows countdown.exe with Debian's mingw-w64: 64-bit,
# or for the platform of a toolchain that includes this one
# (i686-w64-mingw32.cmake).  The -posix compiler by its full name: once
# the win32 variant is installed too, the plain name may point at that one.
if(NOT platform_name)
	include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
endif()
set(CMAKE_SYSTEM_NAME Windows)
string(REPLACE "-g++" "-gcc" CMAKE_C_COMPILER ${platform_compiler})  # for GoogleTest's project, which enables C
set(CMAKE_CXX_COMPILER ${platform_compiler})
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
