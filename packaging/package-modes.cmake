# Included by the CPack scripts on the staged files: the modes that
# packages expect, whatever the umask of the checkout or of the build.
# The command executable, its folders open, everything else read-only.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path ${staged})
	if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]*$")
		file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
			GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	else()
		file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
	endif()
endforeach()
