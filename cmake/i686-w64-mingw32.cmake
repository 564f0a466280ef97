# Cross-compiles a 32-bit Windows countdown.exe with Debian's mingw-w64
# (g++-mingw-w64-i686-posix).
set(triple i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
