// The floor for lateness: the least a countdown can do, a poll of the
// clock and one write(2) per update.  With "coarse" it polls time(),
// which sees each new second only at the next timer tick.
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

int main(int argc, char *argv[])
{
	int count = argc > 1 ? std::atoi(argv[1]) : 0;
	long long (*seconds)() = argc > 2 && std::strcmp(argv[2], "coarse") == 0 ? coarse : precise;
	char update[16];

	(void)!write(1, "\n", 1);
	for (; count > 0; count--) {
		const long long mark = seconds();
		while (seconds() == mark)
			;
		const int length = std::snprintf(update, sizeof update, "\r%8d", count);
		(void)!write(1, update, static_cast<size_t>(length));
	}
	(void)!write(1, "\n", 1);
}
