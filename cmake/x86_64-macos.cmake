# Cross-compiles countdown for macOS 10.15 or later on x86_64 (its
# timespec_get came with 10.15), with Debian's clang-16 and lld-16.
set(arch x86_64)
set(minimum 10.15)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
