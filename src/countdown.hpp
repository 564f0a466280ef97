// The countdown itself, free of any platform: the caller hands in the
// clock and the output, so tests can drive it without waiting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// Reads a count the way the command always has: spaces and tabs, one
// optional sign, decimal digits, and the low 16 bits of the value as a
// signed number.  Anything else ends the number; no digits give 0.
std::int16_t count_from_argument(const char *argument);

// Writes a line break, then at each change of the clock's second rewrites
// the line with the count, from count down to 1, then ends the line.
// seconds_now() returns the calendar time in whole seconds; show(text)
// must deliver text before it returns.
template <class Clock, class Output>
void countdown(std::int16_t count, Clock &&seconds_now, Output &&show)
{
	show(std::string_view("\n"));
	for (; count > 0; count--) {
		// A fresh mark after every update: a second that passes while the
		// update is being written is not counted, and nothing catches up.
		const auto mark = seconds_now();
		while (seconds_now() == mark)
			;
		char update[16];
		const int length = std::snprintf(update, sizeof update, "\r%8d", count);
		show(std::string_view(update, static_cast<std::size_t>(length)));
	}
	show(std::string_view("\n"));
}
