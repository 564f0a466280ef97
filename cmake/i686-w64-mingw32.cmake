# Cross-compiles a 32-bit Windows countdown.exe with Debian's mingw-w64
# (g++-mingw-w64-i686-posix).
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
