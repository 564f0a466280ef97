// The countdown itself, free of any platform: the caller hands in the
// clock and the output, so tests can drive it without waiting.  Nothing
// here calls the hosted library, so the same code runs on bare DOS.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a count the way the command always has: spaces and tabs, one
// optional sign, decimal digits, and the low 16 bits of the value as a
// signed number.  Anything else ends the number; no digits give 0.  The
// wide form takes a command line as Windows typed it: any character
// beyond ASCII simply ends the number.
std::int16_t count_from_argument(const char *argument);
std::int16_t count_from_argument(const wchar_t *argument);

// Each update is "\r%8d": a carriage return, then the count right-aligned
// in 8 columns.  Only counts from 1 to 32767 are shown, so it is always
// 9 characters.
constexpr std::size_t update_length = 9;

constexpr void format_update(char (&text)[update_length], std::int16_t count)
{
	std::size_t i = update_length;
	for (int rest = count; rest > 0; rest /= 10)
		text[--i] = static_cast<char>('0' + rest % 10);
	while (i > 1)
		text[--i] = ' ';
	text[0] = '\r';
}

// Writes a line break, then at each change of the clock's second rewrites
// the line with the count, from count down to 1, then ends the line.
// seconds_now() returns the calendar time in whole seconds;
// show(text, length) must deliver the text before it returns, and says
// whether it did.  Returns the command's status: 0, or 1 if any piece
// failed.  A failure does not stop the countdown; every later piece is
// still shown.
template <class Clock, class Output>
[[nodiscard]] int countdown(std::int16_t count, Clock &&seconds_now, Output &&show)
{
	bool all_shown = show("\n", 1);
	for (; count > 0; count--) {
		// Ready before the wait, so that once the second changes
		// nothing runs but the delivery.
		char update[update_length];
		format_update(update, count);

		// A fresh mark after every update: a second that passes while the
		// update is being written is not counted, and nothing catches up.
		const auto mark = seconds_now();
		while (seconds_now() == mark)
			;
		if (!show(update, update_length))
			all_shown = false;
	}
	if (!show("\n", 1))
		all_shown = false;
	return all_shown ? 0 : 1;
}

// Delivers a piece through write(text, length), which returns the count of
// bytes written, and 0 or less for a failure.  A file system may take fewer
// bytes than asked: the rest goes again, until all is out or a write fails.
template <class Write>
[[nodiscard]] bool write_all(const char *text, std::size_t length, Write &&write)
{
	while (length > 0) {
		const auto written = write(text, length);
		if (written <= 0)
			return false;
		text += written;
		length -= static_cast<std::size_t>(written);
	}
	return true;
}
