#include "dos.hpp"

static bool blank(char c)
{
	return c == ' ' || c == '\t';
}

void first_argument(const char *tail, std::size_t length, char (&argument)[tail_size + 1])
{
	// A length byte beyond the PSP's room would read the program itself.
	if (length > tail_size)
		length = tail_size;
	const char *const end = tail + length;
	while (tail < end && blank(*tail))
		tail++;
	std::size_t n = 0;
	bool quoted = false;
	for (; tail < end && *tail != '\r'; tail++) {
		if (*tail == '"')
			quoted = !quoted;
		else if (blank(*tail) && !quoted)
			break;
		else
			argument[n++] = *tail;
	}
	argument[n] = '\0';
}
