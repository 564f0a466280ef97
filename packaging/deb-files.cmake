# Run by CPack on the staged files, before it makes the .deb: first a
# check for the tools that set its Depends, then Debian's own files, and
# the manual page compressed as Debian wants it.  A plain install keeps
# the page uncompressed.

# The package's Depends come from dpkg-shlibdeps, which CPack runs on what
# file says is an executable.  Without file it stops with a message that
# names neither package; without dpkg-shlibdeps it makes a .deb with no
# Depends at all, which installs where the C library is too old to run it.
set(missing)
foreach(tool file dpkg-shlibdeps)
	unset(found)
	find_program(found NAMES ${tool} NO_CACHE NO_CMAKE_SYSTEM_PATH)
	if(NOT found)
		list(APPEND missing ${tool})
	endif()
endforeach()
if(missing)
	list(JOIN missing " and " missing)
	message(FATAL_ERROR "A Debian package needs file and dpkg-shlibdeps, which set its Depends, "
		"and ${missing} cannot be found on the PATH: install the Debian packages file and dpkg-dev "
		"(sudo apt-get install file dpkg-dev).")
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(doc "${root}/usr/share/doc/countdown")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_COUNTDOWN_PACKAGING}/copyright" "${doc}/copyright")
file(COPY_FILE "${CPACK_COUNTDOWN_PACKAGING}/changelog" "${doc}/changelog")
file(GLOB pages "${root}/usr/share/man/man*/*.[1-9]")
foreach(file "${doc}/changelog" ${pages})
	execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

include("${CPACK_COUNTDOWN_PACKAGING}/package-modes.cmake")
