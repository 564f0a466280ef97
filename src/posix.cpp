// countdown: show a count of seconds on one console line, one value at
// each change of the clock's second, then end the line.  This is the
// program for Linux, macOS and the BSDs.
#include <cstddef>
#include <ctime>

#include <unistd.h>

#include "countdown.hpp"

// A 32-bit time_t stops at 2038, and the wait would never end.
static_assert(sizeof(std::time_t) >= 8, "countdown needs a 64-bit time_t");

// The calendar clock, read precisely: the wait follows its steps, and a
// coarse clock would see every new second late.
static std::time_t seconds_now()
{
	std::timespec now{};
	(void)std::timespec_get(&now, TIME_UTC);
	return now.tv_sec;
}

// Each piece goes out unbuffered, whatever stdout is: a terminal, a pipe
// or a file.
static bool show(const char *text, std::size_t length)
{
	return write_all(text, length,
			 [](const char *rest, std::size_t n) { return write(1, rest, n); });
}

int main(int argc, char *argv[])
{
	return countdown(count_from_argument(argc > 1 ? argv[1] : ""), seconds_now, show);
}
