# Run by CPack after it makes each .deb: sets Installed-Size as
# dpkg-gencontrol counts it, 1 KiB for each directory and each file's size
# in KiB rounded up.  CPack adds up what stat says of every path, a
# directory's block size too: 4 KiB each on ext4, a few bytes on tmpfs, so
# its figure overstated the size and changed with the file system that the
# package was made on.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
	if(NOT deb MATCHES "\\.deb$")
		continue()
	endif()
	set(work "${deb}.size")
	file(REMOVE_RECURSE "${work}")
	file(MAKE_DIRECTORY "${work}")
	execute_process(COMMAND dpkg-deb -x "${deb}" "${work}/root" COMMAND_ERROR_IS_FATAL ANY)
	# CPack's control members as it made them, modes and times kept:
	# maintainer scripts and conffiles too, whatever it is given one day
	file(MAKE_DIRECTORY "${work}/control")
	execute_process(COMMAND ar p "${deb}" control.tar.gz
		COMMAND tar -x -z -p -C "${work}/control" COMMAND_ERROR_IS_FATAL ANY)
	execute_process(COMMAND ar p "${deb}" control.tar.gz COMMAND tar -t -z
		OUTPUT_FILE "${work}/control.list" COMMAND_ERROR_IS_FATAL ANY)

	set(size 1)  # the root
	file(GLOB_RECURSE paths LIST_DIRECTORIES true "${work}/root/*")
	foreach(path IN LISTS paths)
		if(IS_DIRECTORY "${path}" OR IS_SYMLINK "${path}")
			math(EXPR size "${size} + 1")  # (a link's target is far below 1 KiB)
		else()
			file(SIZE "${path}" bytes)
			math(EXPR size "${size} + (${bytes} + 1023) / 1024")
		endif()
	endforeach()

	# The control file anew, the rest as CPack made it, in an ar archive
	# that does not depend on who makes it or when.
	set(control "${work}/control/control")
	execute_process(COMMAND touch -r "${control}" "${work}/control.time" COMMAND_ERROR_IS_FATAL ANY)
	file(READ "${control}" text)
	string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" text "${text}")
	file(WRITE "${control}" "${text}")
	execute_process(COMMAND touch -r "${work}/control.time" "${control}" COMMAND_ERROR_IS_FATAL ANY)
	execute_process(COMMAND ar t "${deb}" OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
	string(REGEX MATCHALL "[^\n]+" members "${members}")
	foreach(member IN LISTS members)
		if(member MATCHES "^control\\.tar")
			# every member, in CPack's order; written by no one else than
			# root, as a umask of 0002 would have them otherwise
			execute_process(COMMAND tar -c --format=gnu --owner=root:0 --group=root:0
					--mode=u+rw,go-w --no-recursion --verbatim-files-from
					-T "${work}/control.list"
				COMMAND gzip -9n
				WORKING_DIRECTORY "${work}/control" OUTPUT_FILE "${work}/control.tar.gz"
				COMMAND_ERROR_IS_FATAL ANY)
			list(APPEND parts control.tar.gz)
		else()
			execute_process(COMMAND ar p "${deb}" "${member}"
				OUTPUT_FILE "${work}/${member}" COMMAND_ERROR_IS_FATAL ANY)
			list(APPEND parts "${member}")
		endif()
	endforeach()
	file(REMOVE "${deb}")
	execute_process(COMMAND ar qcD "${deb}" ${parts} WORKING_DIRECTORY "${work}"
		COMMAND_ERROR_IS_FATAL ANY)
	file(REMOVE_RECURSE "${work}")
	set(parts)
endforeach()
