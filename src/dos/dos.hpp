// What COUNTDOW.COM does apart from calling DOS, kept here so that it can
// be tested on any machine: how the command tail gives the argument, how a
// piece of text goes out, and what the process ends with.
#pragma once

#include <cstddef>

#include "countdown.hpp"

// The PSP holds at most 127 characters of command tail, ended by a CR.
constexpr std::size_t tail_size = 127;

// Copies the first argument of a command tail, the `length` characters
// after the PSP's length byte, into `argument`, ended by a NUL.  It is
// split as DOS C runtimes split it: spaces and tabs separate arguments,
// and double quotes group, so that a quoted argument may hold leading
// spaces or tabs; the quotes themselves are dropped.
void first_argument(const char *tail, std::size_t length, char (&argument)[tail_size + 1]);

// Sends one piece of output in DOS's text form, every "\n" as CR LF, in one
// call of write(text, length); that returns what DOS reports, the count
// written or -1 for an error.  DOS tells of a full disk only by a short
// count, so that is a failure too, with no rest worth sending again.
template <class Write> bool send(const char *text, std::size_t length, Write &&write)
{
	const auto whole_or_failed = [&write](const char *line, std::size_t n) {
		const int written = write(line, n);
		return written == static_cast<int>(n) ? written : -1;
	};
	bool sent = true;
	while (length > 0) {
		// Room for any piece that the countdown shows, "\n" doubled.
		char line[2 * update_length];
		std::size_t n = 0;
		for (; length > 0 && n + 2 <= sizeof line; text++, length--) {
			if (*text == '\n')
				line[n++] = '\r';
			line[n++] = *text;
		}
		if (!write_all(line, n, whole_or_failed))
			sent = false;
	}
	return sent;
}

// The whole run: the count from the first argument of the command tail,
// then the countdown, each piece sent through `write`; the status is the
// countdown's.
template <class Clock, class Write>
int run(const char *tail, std::size_t length, Clock &&seconds_now, Write &&write)
{
	char argument[tail_size + 1];
	first_argument(tail, length, argument);
	return countdown(
		count_from_argument(argument), seconds_now,
		[&write](const char *text, std::size_t n) { return send(text, n, write); });
}
