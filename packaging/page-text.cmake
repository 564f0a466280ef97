# The manual page as plain DOS text, for the Windows and DOS packages: CR
# LF line breaks, no escape sequences and no backspace overstrikes for bold
# and underlining, which a DOS viewer or Notepad would show as they are.
#   cmake -DPAGE=man/countdown.1 -DTEXT=out.txt -P packaging/page-text.cmake
execute_process(COMMAND groff -man -Tascii -P-c -P-b -P-u "${PAGE}"
	OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE "${TEXT}" "${page}")
