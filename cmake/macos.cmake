# What the macOS cross toolchains share: Debian's clang 16 for the
# platform's processor with LLVM's Mach-O linker ld64.lld, which takes
# Apple ld64's options, against a stand-in SDK made in the build folder by
# macos-sdk.cmake (from npm).  Nothing here runs what it builds.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${platform_processor})
set(CMAKE_OSX_ARCHITECTURES ${platform_processor} CACHE STRING "The CPU to build for")  # (read by the tests)
set(CMAKE_OSX_DEPLOYMENT_TARGET ${minimum})

set(COUNTDOWN_MACOS_TOOLS "" CACHE PATH "The stand-in macOS SDK and tools (cmake/macos-sdk.cmake)")
if(NOT COUNTDOWN_MACOS_TOOLS)
	execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_BINARY_DIR}/macos
		-DARCH=${platform_processor}
		-P ${CMAKE_CURRENT_LIST_DIR}/macos-sdk.cmake COMMAND_ERROR_IS_FATAL ANY)
	set(COUNTDOWN_MACOS_TOOLS ${CMAKE_BINARY_DIR}/macos CACHE PATH
		"The stand-in macOS SDK and tools (cmake/macos-sdk.cmake)" FORCE)
endif()
# (and the same for CMake's test projects, which read this file again)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COUNTDOWN_MACOS_TOOLS)
set(CMAKE_OSX_SYSROOT ${COUNTDOWN_MACOS_TOOLS}/MacOSX11.sdk)
set(CMAKE_C_COMPILER ${COUNTDOWN_MACOS_TOOLS}/bin/clang)  # for GoogleTest's project, which enables C
set(CMAKE_CXX_COMPILER ${COUNTDOWN_MACOS_TOOLS}/bin/clang++)
set(CMAKE_C_COMPILER_TARGET ${platform_processor}-apple-macos${minimum})
set(CMAKE_CXX_COMPILER_TARGET ${platform_processor}-apple-macos${minimum})
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)

# A Mac has no objcopy: once the build tool is found, tools are looked
# for beside the compiler only, not on this machine's PATH or in its
# system folders.
if(NOT CMAKE_MAKE_PROGRAM)
	if(CMAKE_GENERATOR MATCHES "Ninja")
		find_program(CMAKE_MAKE_PROGRAM NAMES ninja-build ninja samu)
	else()
		find_program(CMAKE_MAKE_PROGRAM NAMES gmake make smake)
	endif()
endif()
set(CMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH OFF)
set(CMAKE_FIND_USE_CMAKE_SYSTEM_PATH OFF)
