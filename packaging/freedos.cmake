# Makes COUNTDOW.ZIP, a FreeDOS package in the layout that FreeDOS's
# package tools install: its LSM record, the program, the manual page as
# DOS text, and the sources that build it.  Run by the freedos-package
# target with SOURCE_DIR, BINARY_DIR, COM, PROJECT_VERSION and SOURCES.
set(stage "${BINARY_DIR}/freedos")
set(zip "${BINARY_DIR}/COUNTDOW.ZIP")
file(REMOVE_RECURSE "${stage}")
file(REMOVE "${zip}")  # zip would add to an old one

configure_file("${SOURCE_DIR}/packaging/COUNTDOW.LSM" "${stage}/APPINFO/COUNTDOW.LSM"
	@ONLY NEWLINE_STYLE CRLF)
file(MAKE_DIRECTORY "${stage}/BIN")
file(COPY_FILE "${COM}" "${stage}/BIN/COUNTDOW.COM")

set(PAGE "${SOURCE_DIR}/man/countdown.txt.roff")
set(PLATFORM dos)
set(TEXT "${stage}/DOC/COUNTDOW/COUNTDOW.TXT")
include("${SOURCE_DIR}/packaging/page-text.cmake")

foreach(file IN LISTS SOURCES)
	get_filename_component(dir "${stage}/SOURCE/COUNTDOW/${file}" DIRECTORY)
	file(MAKE_DIRECTORY "${dir}")
	file(COPY_FILE "${SOURCE_DIR}/${file}" "${stage}/SOURCE/COUNTDOW/${file}")
endforeach()

# The same bytes from every build of one commit: modes that do not depend
# on the checkout, the commit's time when the release gives it, and the
# files in sorted order rather than the file system's.
file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/*")
list(SORT files)
foreach(file IN LISTS files)
	file(CHMOD "${stage}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
	if(DEFINED ENV{SOURCE_DATE_EPOCH})
		execute_process(COMMAND touch -d "@$ENV{SOURCE_DATE_EPOCH}" "${stage}/${file}"
			COMMAND_ERROR_IS_FATAL ANY)
	endif()
endforeach()
list(JOIN files "\n" list)
file(WRITE "${BINARY_DIR}/freedos-files" "${list}\n")
execute_process(COMMAND zip -q -X -D -@ "${zip}" INPUT_FILE "${BINARY_DIR}/freedos-files"
	WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
