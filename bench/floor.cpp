// The floor for lateness: the least a countdown can do, a poll of the
// clock and one write(2) of a text made ready before the wait.  With
// "coarse" it polls time(), which sees each new second only at the next
// timer tick.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

static long long precise()
{
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	return now.tv_sec;
}

static long long coarse()
{
	return time(nullptr);
}

static void put(const char *text, std::size_t length)
{
	// what a write returns makes no difference to the figures
	[[maybe_unused]] const ssize_t written = write(1, text, length);
}

int main(int argc, char *argv[])
{
	long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
	long long (*seconds)() = argc > 2 && std::strcmp(argv[2], "coarse") == 0 ? coarse : precise;
	char update[16];

	put("\n", 1);
	for (; count > 0; count--) {
		const int length = std::snprintf(update, sizeof update, "\r%8ld", count);
		const long long mark = seconds();
		while (seconds() == mark)
			;
		put(update, static_cast<std::size_t>(length));
	}
	put("\n", 1);
}
