# The row of cmake/platforms.txt whose toolchain file includes this one,
# as variables named after its columns (platform_name, platform_kind,
# platform_processor, platform_deb, ... platform_cpu; empty for "-"),
# and what they say to CMake and CPack.  The toolchain's own triple, the
# compiler's name less "-g++" and what follows, is `triple`.
get_filename_component(toolchain "${CMAKE_PARENT_LIST_FILE}" NAME)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/platforms.txt rows REGEX "^[^#]")
set(columns name kind toolchain folder processor bits deb rpm compiler multiarch machine
	qemu cpu newer)
unset(platform_name)
foreach(row IN LISTS rows)
	string(REGEX MATCHALL "[^ \t]+" fields "${row}")
	list(GET fields 2 row_toolchain)
	if(row_toolchain STREQUAL toolchain)
		foreach(column field IN ZIP_LISTS columns fields)
			if(field STREQUAL "-")
				set(field "")
			endif()
			set(platform_${column} "${field}")
		endforeach()
	endif()
endforeach()
if(NOT platform_name)
	message(FATAL_ERROR "cmake/platforms.txt has no row for the toolchain ${toolchain}")
endif()
string(REGEX REPLACE "-g\\+\\+.*" "" triple "${platform_compiler}")
set(CMAKE_SYSTEM_PROCESSOR ${platform_processor})
if(platform_kind STREQUAL "deb")
	set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${platform_deb})
elseif(platform_kind STREQUAL "static")
	set(CPACK_RPM_PACKAGE_ARCHITECTURE ${platform_rpm})
endif()
# which build this is, for the tests that read its cache
set(COUNTDOWN_PLATFORM ${platform_name} CACHE INTERNAL "The row of cmake/platforms.txt")
