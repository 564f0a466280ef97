# The packages that CPack makes of the install: a Debian package of a
# glibc build, an RPM of a static one.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "Seed 4e9d6e6d maintainers <maintainers@users.noreply.c-seed-4e9d6e6d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[countdown N shows a count of N seconds on one console line, rewritten
in place at each change of the clock's second: N first, then one less
at each change, and 1 at the last; then it ends the line and exits.
Scripts use it wherever a visible pause of a given length is wanted.
.
Each value is shown within microseconds of the change of second, and a
clock that is set back or forward is followed at once.  The wait is a
busy poll, so a run keeps one processor core busy.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_COUNTDOWN_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-files.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-size.cmake)
if(COUNTDOWN_STATIC)
	# The static executable goes into an RPM, for Fedora, RHEL, openSUSE
	# and the like: it needs no C library, whatever the system's is.
	set(CPACK_GENERATOR RPM)
	set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/rpm-files.cmake)
	set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
	set(CPACK_RPM_PACKAGE_RELEASE 1)
	set(CPACK_RPM_PACKAGE_LICENSE ISC)
	set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
	set(CPACK_RPM_PACKAGE_VENDOR "The countdown developers")
	set(CPACK_PACKAGE_RELOCATABLE OFF)
	# rpm would read the ELF header's hash table as a need for glibc's
	# dynamic linker (rtld(GNU_HASH)), which a static executable has not.
	set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
	set(CPACK_RPM_PACKAGE_SUMMARY "Show a count of seconds on one console line")
	string(REPLACE "\n.\n" "\n\n" CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
	set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/changelog.rpm)
	set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/countdown/LICENSE")
	set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man
		/usr/share/man/man1)
	# xz, which the rpm of RHEL 7 and Amazon Linux 2 reads too
	set(CPACK_RPM_COMPRESSION_TYPE xz)
	# The same bytes from every build of one commit, given SOURCE_DATE_EPOCH
	# (packaging/release sets it): a fixed build host, the commit's time as
	# the build time and every file's, no build-id links.
	string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
		"%define packager ${CPACK_PACKAGE_CONTACT}"
		"%define _buildhost reproducible"
		"%define use_source_date_epoch_as_buildtime 1"
		"%define clamp_mtime_to_source_date_epoch 1"
		"%define _build_id_links none")
endif()
include(CPack)
