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

# Modes that do not depend on the umask of the checkout or of the build
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${root}/*")
foreach(path ${staged})
	if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]*$")
		file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
			GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	else()
		file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
	endif()
endforeach()
