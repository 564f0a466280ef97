# Renders man/countdown.roff for one platform, with the facts that it
# states taken from where they are true, so that the text cannot drift
# from the program:
#   linux:   TEXT is the manual page countdown.1, roff for man;
#   windows: TEXT is countdown.txt, for the zip of one build: WINDOWS, the
#            subsystem version that the build links with; PROCESSOR, its
#            CMAKE_SYSTEM_PROCESSOR; PROGRAM, its countdown.exe, and
#            STRIP, which strips a copy as the zip's is stripped;
#   dos:     TEXT is COUNTDOW.TXT: CPU and DOS, the processor and the DOS
#            version that the DOS build is made for; PROGRAM, COUNTDOW.COM;
#            PACKAGE and INSTALLED, the package's name and where FreeDOS
#            installs the program.
# Both texts are plain DOS text: CR LF line breaks, and no escape
# sequences or backspace overstrikes, which a DOS viewer or Notepad would
# show as they are.  FACTS, when given, gets the facts one a line, "name
# value", for the tests that hold them to the program, and a line "stated
# NAME..." of those that the text states.  With MARKED, each of those is
# rendered as @NAME@ in place of its value: a text that left one out, or
# said something else in its place, shows there.
#   cmake -DSOURCE_DIR=. -DPLATFORM=linux -DVERSION=1.0 -DTEXT=countdown.1 -P packaging/page-text.cmake
cmake_policy(SET CMP0054 NEW)
cmake_policy(SET CMP0057 NEW)
set(facts)
set(stated)
# A fact that the text states; known(): one that only the tests need.
function(fact name value)
	set(facts "${facts}${name} ${value}\n" PARENT_SCOPE)
	set(stated ${stated} ${name} PARENT_SCOPE)
endfunction()
function(known name value)
	set(facts "${facts}${name} ${value}\n" PARENT_SCOPE)
endfunction()
# Facts given above that this text does not state, after all.
macro(unstate)
	list(REMOVE_ITEM stated ${ARGN})
endmacro()
function(need)
	foreach(name IN LISTS ARGN)
		if(NOT DEFINED ${name})
			message(FATAL_ERROR "page-text.cmake: ${PLATFORM} needs -D${name}=...")
		endif()
	endforeach()
endfunction()
# The value that follows KEY in the list of pairs PAIRS, into OUT; where
# there is none, the render stops with the message WHY.
function(paired key pairs out why)
	list(FIND pairs ${key} at)
	if(at LESS 0)
		message(FATAL_ERROR "page-text.cmake: ${why}")
	endif()
	math(EXPR at "${at} + 1")
	list(GET pairs ${at} value)
	set(${out} ${value} PARENT_SCOPE)
endfunction()
need(SOURCE_DIR PLATFORM VERSION TEXT)

known(platform ${PLATFORM})
fact(version ${VERSION})

# The release's date: the newest entry of the Debian changelog.
file(STRINGS "${SOURCE_DIR}/packaging/changelog" signed REGEX "^ -- " LIMIT_COUNT 1)
if(NOT signed MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
	message(FATAL_ERROR "page-text.cmake: no date in packaging/changelog")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
string(LENGTH "${month}" digits)
string(LENGTH "${CMAKE_MATCH_1}" day_digits)
set(day ${CMAKE_MATCH_1})
if(digits EQUAL 1)
	set(month 0${month})
endif()
if(day_digits EQUAL 1)
	set(day 0${day})
endif()
fact(date ${CMAKE_MATCH_3}-${month}-${day})

# The field and the statuses, from the core itself.
file(READ "${SOURCE_DIR}/src/countdown.hpp" core)
if(NOT core MATCHES "update_length = ([0-9]+);")
	message(FATAL_ERROR "page-text.cmake: no update_length in src/countdown.hpp")
endif()
math(EXPR width "${CMAKE_MATCH_1} - 1")
fact(width ${width})
if(NOT core MATCHES "return all_shown \\? ([0-9]+) : ([0-9]+);")
	message(FATAL_ERROR "page-text.cmake: no status in src/countdown.hpp")
endif()
set(ok ${CMAKE_MATCH_1})
fact(ok ${ok})
fact(failed ${CMAKE_MATCH_2})
# A failed write sets the status and no more: the loop goes on.
if(NOT core MATCHES "if \\(!show\\(update, update_length\\)\\)[\t\n ]+all_shown = false;")
	message(FATAL_ERROR "page-text.cmake: src/countdown.hpp no longer counts on after a "
		"failed write, as the texts say it does")
endif()
fact(after-failure "the count goes on to its end regardless")

# The arguments that the texts show, and what they count: the rows of the
# tests' table marked to be shown.
file(STRINGS "${SOURCE_DIR}/tests/arguments.def" rows REGEX "^[A-Z]+\\(.*// shown as ")
foreach(row IN LISTS rows)
	if(NOT row MATCHES "^[A-Z]+\\((-?[0-9]+), \"((\\\\.|[^\"\\\\])*)\".*// shown as ([a-z]+)")
		message(FATAL_ERROR "page-text.cmake: cannot read: ${row}")
	endif()
	set(count ${CMAKE_MATCH_1})
	set(name ${CMAKE_MATCH_4})
	string(REPLACE "\\\"" "\"" argument "${CMAKE_MATCH_2}")
	fact(${name} "${argument}")
	fact(${name}.count ${count})
	if(name STREQUAL "max")
		set(max ${count})
	endif()
endforeach()
# the count's bits, from its largest value
set(bits 1)
while(max GREATER 0)
	math(EXPR max "${max} / 2")
	math(EXPR bits "${bits} + 1")
endwhile()
fact(bits ${bits})
# (the largest count is stated by its value alone)
unstate(max)

# What the display is, from the exact outputs: the bytes of the row shown,
# the last value, and the count whose display is the two line breaks.
file(STRINGS "${SOURCE_DIR}/tests/outputs.def" rows REGEX "^OUTPUT\\(")
foreach(row IN LISTS rows)
	if(row MATCHES "^OUTPUT\\((-?[0-9]+), \"\\\\n\", \"\\\\n\"\\)")
		fact(blank ${CMAKE_MATCH_1})
	endif()
	if(row MATCHES "// shown")
		string(REGEX MATCH "^OUTPUT\\(([0-9]+)" _ "${row}")
		fact(shown ${CMAKE_MATCH_1})
		string(REGEX MATCHALL "\"[^\"]*\"" pieces "${row}")
		set(said)
		foreach(piece IN LISTS pieces)
			if(piece STREQUAL "\"\\n\"")
				list(APPEND said "CR\\ LF")
			elseif(piece MATCHES "^\"\\\\r( *([0-9]+))\"$")
				# spaces that stay, on one line
				string(REPLACE " " "\\ " spaces "${CMAKE_MATCH_1}")
				list(APPEND said "CR and \"${spaces}\"")
				set(last ${CMAKE_MATCH_2})
			endif()
		endforeach()
		list(JOIN said ", then " said)
		fact(bytes "${said}")
		fact(last ${last})
	endif()
endforeach()

if(PLATFORM STREQUAL "linux")
	# what the manual page leaves to the Windows and DOS texts: the
	# command line as typed, and the bytes of a count redirected
	unstate(quoted quoted.count shown bytes)
endif()

paired(${PLATFORM} "linux;countdown;windows;countdown.exe;dos;COUNTDOW.COM" name
	"no platform ${PLATFORM}: linux, windows or dos")
fact(name ${name})
if(PLATFORM STREQUAL "linux")
	fact(terminal terminal)
else()
	fact(terminal console)
endif()

if(PLATFORM STREQUAL "windows")
	need(WINDOWS PROCESSOR PROGRAM STRIP)
	fact(where Windows)
	fact(file count.txt)
	# the loader's versions of Windows, by the names users know them by
	paired(${WINDOWS} "6.0;Vista;6.1;7;6.2;8;6.3;8.1;10.0;10" oldest
		"no name for Windows ${WINDOWS}")
	fact(windows ${oldest})
	known(subsystem ${WINDOWS})
	if(PROCESSOR STREQUAL "x86_64")
		fact(runs-on "on its 64-bit editions")
	else()
		fact(runs-on "on its 32-bit and 64-bit editions alike")
	endif()
	get_filename_component(stripped "${TEXT}.exe" ABSOLUTE)
	execute_process(COMMAND "${STRIP}" -o "${stripped}" "${PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
	file(SIZE "${stripped}" size)
	file(REMOVE "${stripped}")
	fact(size ${size})
elseif(PLATFORM STREQUAL "dos")
	need(CPU DOS PROGRAM PACKAGE INSTALLED)
	fact(where DOS)
	fact(file COUNT.TXT)
	fact(cpu ${CPU})
	fact(dos ${DOS})
	file(SIZE "${PROGRAM}" size)
	fact(size ${size})
	fact(package ${PACKAGE})
	fact(installed "${INSTALLED}")
	# DOSBox reports every byte written to a full disk as written: the
	# status of a run that wrote all (DosBoxWays measures it)
	fact(dosbox.full ${ok})
endif()

# The facts as roff: registers for the platform, strings for the rest.
set(roff ".\\\" made by packaging/page-text.cmake from man/countdown.roff\n")
foreach(platform linux windows dos)
	set(on 0)
	if(platform STREQUAL PLATFORM)
		set(on 1)
	endif()
	string(APPEND roff ".nr ${platform} ${on}\n")
endforeach()
if(PLATFORM STREQUAL "linux")
	string(APPEND roff ".nr text 0\n")
else()
	string(APPEND roff ".nr text 1\n")
endif()
string(REPLACE ";" "\\;" lines "${facts}")
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
	if(line MATCHES "^([^ ]+) (.*)$")
		set(name "${CMAKE_MATCH_1}")
		set(value "${CMAKE_MATCH_2}")
		if(NOT name STREQUAL "bytes")  # already roff
			string(REPLACE "\\" "\\e" value "${value}")
			string(REPLACE "-" "\\-" value "${value}")
		endif()
		if(name MATCHES "^(quoted|installed)$")  # typed: on one line
			string(REPLACE " " "\\ " value "${value}")
		endif()
		if(MARKED AND name IN_LIST stated)
			set(value "\\%@${name}@")
		endif()
		string(APPEND roff ".ds ${name} \"${value}\n")
	endif()
endforeach()
if(DEFINED FACTS)
	list(JOIN stated " " stated)
	file(WRITE "${FACTS}" "${facts}stated ${stated}\n")
endif()

file(READ "${SOURCE_DIR}/man/countdown.roff" source)
if(PLATFORM STREQUAL "linux")
	file(WRITE "${TEXT}" "${roff}${source}")
	return()
endif()
file(READ "${SOURCE_DIR}/man/text.tmac" macros)
# The page is as long as its text: no blank lines to fill a page.
file(WRITE "${TEXT}.roff" "${roff}${macros}${source}.pl \\n[nl]u\n")
execute_process(COMMAND groff -Tascii -P-c -P-b -P-u -ww "${TEXT}.roff"
	OUTPUT_VARIABLE page ERROR_VARIABLE warnings COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${TEXT}.roff")
if(warnings)
	message(FATAL_ERROR "page-text.cmake: groff warns of the ${PLATFORM} text:\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE "${TEXT}" "${page}")
