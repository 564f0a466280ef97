# Run by CPack on the staged files, before it makes the RPM: the licence
# where RPM-based systems keep it (marked %license), and the manual page
# compressed, as they ship it.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(licenses "${root}/usr/share/licenses/countdown")
file(MAKE_DIRECTORY "${licenses}")
file(COPY_FILE "${CPACK_COUNTDOWN_PACKAGING}/../LICENSE" "${licenses}/LICENSE")
file(GLOB pages "${root}/usr/share/man/man*/*.[1-9]")
foreach(file ${pages})
	execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

include("${CPACK_COUNTDOWN_PACKAGING}/package-modes.cmake")
