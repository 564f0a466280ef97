# Run by CPack on the staged files, before it makes the .deb: Debian's
# own files, and the manual page compressed as Debian wants it.  A plain
# install keeps the page uncompressed.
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
