// countdown: show a count of seconds on one console line, one value at
// each change of the clock's second, then end the line.
#include <chrono>
#include <cstdio>
#include <string_view>

#include "countdown.hpp"

// The calendar clock, read precisely: the wait follows its steps, and a
// coarse clock would see every new second late.
static long long seconds_now()
{
	using namespace std::chrono;
	return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

static bool all_shown = true;

// Each piece goes out whole, at once, whatever stdout is: a terminal, a
// pipe or a file.  A failed write is remembered and the countdown goes on.
static void show(std::string_view text)
{
	if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
	    std::fflush(stdout) != 0) {
		all_shown = false;
		std::clearerr(stdout);
	}
}

int main(int argc, char *argv[])
{
	// Fully buffered, so that each piece leaves in one write at the flush
	// and never split at a line break.  Should this fail, the flush after
	// each piece still delivers it.  The largest piece is 9 characters.
	static char buffer[64];
	(void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

	countdown(count_from_argument(argc > 1 ? argv[1] : ""), seconds_now, show);
	return all_shown ? 0 : 1;
}
