# Cross-compiles countdown for macOS 10.15 or later on x86_64 (its
# timespec_get came with 10.15), with Debian's clang-16 and lld-16.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
set(minimum 10.15)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
