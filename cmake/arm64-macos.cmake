# Cross-compiles countdown for macOS 11 or later on Apple silicon (arm64),
# with Debian's clang-16 and lld-16; ld64.lld signs it, ad hoc, as
# Apple silicon runs no unsigned code.
include(${CMAKE_CURRENT_LIST_DIR}/platform.cmake)
set(minimum 11.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
