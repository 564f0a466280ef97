# The text for Windows or DOS users, from man/countdown.txt.roff, as plain
# DOS text: CR LF line breaks, no escape sequences and no backspace
# overstrikes for bold and underlining, which a DOS viewer or Notepad
# would show as they are.
#   cmake -DPAGE=man/countdown.txt.roff -DPLATFORM=windows|dos -DTEXT=out.txt -P packaging/page-text.cmake
execute_process(COMMAND groff -Tascii -P-c -P-b -P-u -ww "-dplatform=${PLATFORM}" "${PAGE}"
	OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE "${TEXT}" "${page}")
