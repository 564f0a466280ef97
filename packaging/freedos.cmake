# Makes COUNTDOW.ZIP, a FreeDOS package in the layout that FreeDOS's
# package tools install: its LSM record, the program, its text and the
# licence as DOS text, and the sources that build it.  Run by the
# freedos-package target with SOURCE_DIR, BINARY_DIR, COM,
# PROJECT_VERSION, SOURCES, and CPU and DOS, what the program is made for.
set(stage "${BINARY_DIR}/freedos")
set(zip "${BINARY_DIR}/COUNTDOW.ZIP")
file(REMOVE_RECURSE "${stage}")
file(REMOVE "${zip}")  # zip would add to an old one

configure_file("${SOURCE_DIR}/packaging/COUNTDOW.LSM" "${stage}/APPINFO/COUNTDOW.LSM"
	@ONLY NEWLINE_STYLE CRLF)
file(MAKE_DIRECTORY "${stage}/BIN")
file(COPY_FILE "${COM}" "${stage}/BIN/COUNTDOW.COM")

# The text, with the facts of this package and program; and the
# licence, whose notice goes with every copy, beside it.
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DPLATFORM=dos
		-DVERSION=${PROJECT_VERSION} -DTEXT=${stage}/DOC/COUNTDOW/COUNTDOW.TXT
		-DFACTS=${BINARY_DIR}/COUNTDOW.FACTS -DCPU=${CPU} -DDOS=${DOS} -DPROGRAM=${COM}
		-DPACKAGE=COUNTDOW.ZIP "-DINSTALLED=BIN\\COUNTDOW.COM"
		-P ${SOURCE_DIR}/packaging/page-text.cmake
	COMMAND_ERROR_IS_FATAL ANY)
configure_file("${SOURCE_DIR}/LICENSE" "${stage}/DOC/COUNTDOW/LICENSE.TXT" COPYONLY)
file(READ "${stage}/DOC/COUNTDOW/LICENSE.TXT" licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE "${stage}/DOC/COUNTDOW/LICENSE.TXT" "${licence}")

# The sources in a zip of their own, SOURCE/COUNTDOW/SOURCES.ZIP, as
# FreeDOS packages carry them: inside it they keep their long names, and
# every path in the package itself is an 8.3 name, as DOS has them.
set(sources "${BINARY_DIR}/freedos-sources")
file(REMOVE_RECURSE "${sources}")
foreach(file IN LISTS SOURCES)
	get_filename_component(dir "${sources}/${file}" DIRECTORY)
	file(MAKE_DIRECTORY "${dir}")
	file(COPY_FILE "${SOURCE_DIR}/${file}" "${sources}/${file}")
endforeach()
configure_file("${SOURCE_DIR}/packaging/SOURCES.TXT" "${sources}/README.TXT"
	@ONLY NEWLINE_STYLE CRLF)

# The same bytes from every build of one commit: modes that do not depend
# on the checkout, the commit's time when the release gives it, and the
# files in sorted order rather than the file system's.
function(stable_zip folder zip)
	file(GLOB_RECURSE files RELATIVE "${folder}" "${folder}/*")
	list(SORT files)
	foreach(file IN LISTS files)
		file(CHMOD "${folder}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
		if(DEFINED ENV{SOURCE_DATE_EPOCH})
			execute_process(COMMAND touch -d "@$ENV{SOURCE_DATE_EPOCH}" "${folder}/${file}"
				COMMAND_ERROR_IS_FATAL ANY)
		endif()
	endforeach()
	list(JOIN files "\n" list)
	file(WRITE "${folder}.list" "${list}\n")
	execute_process(COMMAND zip -q -X -D -@ "${zip}" INPUT_FILE "${folder}.list"
		WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(MAKE_DIRECTORY "${stage}/SOURCE/COUNTDOW")
stable_zip("${sources}" "${stage}/SOURCE/COUNTDOW/SOURCES.ZIP")
stable_zip("${stage}" "${zip}")
