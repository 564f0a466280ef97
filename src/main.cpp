// countdown: show a count of seconds on one console line, one value at
// each change of the clock's second, then end the line.
#include <cstddef>
#include <ctime>

#include "countdown.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>  // _write: the C runtime's own, so "\n" still leaves as CR LF
#include <windows.h>
#define write _write
#else
#include <unistd.h>
#endif

// The calendar clock, read precisely: the wait follows its steps, and a
// coarse clock would see every new second late.
#ifdef _WIN32
// Windows's C runtime has no timespec_get, and the C++ library's clock
// there moves only at the system's timer tick, up to 16 ms late.  Windows
// 8 and later have a precise reading as well; Windows 7 has not, and a
// program that imports it would not load there at all.  So it is looked
// up once, before the countdown, and Windows 7 gets the tick's clock:
// the same calendar time, each value up to one tick late.
using clock_reading = void(WINAPI *)(LPFILETIME);

static clock_reading calendar_clock()
{
	// through void (*)(), which GCC takes for a function of any type: it
	// warns of a straight cast from GetProcAddress's own, which takes no
	// arguments
	const auto precise = reinterpret_cast<void (*)()>(GetProcAddress(
		GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime"));
	if (precise == nullptr)
		return GetSystemTimeAsFileTime;
	return reinterpret_cast<clock_reading>(precise);
}

static long long seconds_by(clock_reading read_clock)
{
	FILETIME now;  // in 100 ns since 1601
	read_clock(&now);
	return static_cast<long long>(
		(static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime) /
		10'000'000);
}
#else
// A 32-bit time_t stops at 2038, and the wait would never end.
static_assert(sizeof(std::time_t) >= 8, "countdown needs a 64-bit time_t");

static std::time_t seconds_now()
{
	std::timespec now{};
	(void)std::timespec_get(&now, TIME_UTC);
	return now.tv_sec;
}
#endif

static bool all_shown = true;

// Each piece goes out in one unbuffered write, whatever stdout is: a
// terminal, a pipe or a file.  A failed write is remembered and the
// countdown goes on.
static void show(const char *text, std::size_t length)
{
	while (length > 0) {
		const auto written = write(1, text, static_cast<unsigned>(length));
		if (written <= 0) {
			all_shown = false;
			return;
		}
		// A file system may take fewer bytes than asked: send the rest.
		text += written;
		length -= static_cast<std::size_t>(written);
	}
}

#ifdef _WIN32
// The command line as typed, in UTF-16: the ANSI copy that main() gets
// turns look-alike characters into digits, signs and spaces.
//
// The clock is chosen here rather than by a static initialiser, which
// clang-tidy would have noexcept: GCC would then guard the Windows calls
// with std::terminate, and link in the C++ library's terminate handler,
// unwinder and threads, four times the program's size.
int wmain(int argc, wchar_t *argv[])
{
	const auto read_clock = calendar_clock();
	countdown(
		count_from_argument(argc > 1 ? argv[1] : L""),
		[read_clock] { return seconds_by(read_clock); }, show);
	return all_shown ? 0 : 1;
}
#else
int main(int argc, char *argv[])
{
	countdown(count_from_argument(argc > 1 ? argv[1] : ""), seconds_now, show);
	return all_shown ? 0 : 1;
}
#endif
