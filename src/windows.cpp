// countdown: show a count of seconds on one console line, one value at
// each change of the clock's second, then end the line.  This is the
// program for Windows 7 and later.
#include <cstddef>

#include "countdown.hpp"

#define WIN32_LEAN_AND_MEAN
#include <io.h>  // _write: the C runtime's own, so "\n" still leaves as CR LF
#include <windows.h>

// The calendar clock, read precisely: the wait follows its steps, and a
// coarse clock would see every new second late.  Windows's C runtime has
// no timespec_get, and the C++ library's clock there moves only at the
// system's timer tick, up to 16 ms late.  Windows 8 and later have a
// precise reading as well; Windows 7 has not, and a program that imports
// it would not load there at all.  So it is looked up once, before the
// countdown, and Windows 7 gets the tick's clock: the same calendar time,
// each value up to one tick late.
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

// Each piece goes out unbuffered, whatever stdout is: a console, a pipe
// or a file.
static bool show(const char *text, std::size_t length)
{
	return write_all(text, length, [](const char *rest, std::size_t n) {
		return _write(1, rest, static_cast<unsigned>(n));
	});
}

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
	return countdown(
		count_from_argument(argc > 1 ? argv[1] : L""),
		[read_clock] { return seconds_by(read_clock); }, show);
}
