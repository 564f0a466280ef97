// A calendar clock for the tests, preloaded into the command.  Its coarse
// readings, time() and CLOCK_REALTIME_COARSE, run half a second behind the
// precise ones, so that a command waiting on a coarse clock shows every
// value half a second late, whatever the phase of the kernel's tick.  When
// asked, the whole calendar clock also starts in another second and runs
// faster:
//   FAKE_CLOCK_START  what the clock reads at the first reading, in
//                     seconds since 1970, with up to 9 decimals
//   FAKE_CLOCK_RATE   how many times as fast as real time it runs
// On glibc's 32-bit targets it serves the calls with a 64-bit time_t, and
// the old 32-bit ones fail past 2038 as glibc's own do.  Built without the
// C++ library, by the native build and by the tests for each cross build.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Linux's clock numbers, and its time as the 64-bit calls hand it over
constexpr int realtime = 0;
constexpr int realtime_coarse = 5;
constexpr int time_utc = 1;  // timespec_get's base
constexpr std::int64_t billion = 1'000'000'000;
constexpr std::int64_t coarse_lag = billion / 2;

struct KernelTime {
	std::int64_t seconds;
	std::int64_t nanoseconds;
};

#ifdef __LP64__
constexpr long clock_gettime_call = SYS_clock_gettime;
struct Time64 {
	std::int64_t seconds;
	long nanoseconds;
};
#else
constexpr long clock_gettime_call = SYS_clock_gettime64;
struct Time64 {  // glibc's struct __timespec64, little-endian
	std::int64_t seconds;
	std::int32_t nanoseconds;
	std::int32_t padding;
};
struct Time32 {
	std::int32_t seconds;
	std::int32_t nanoseconds;
};
#endif

struct Timeval64 {
	std::int64_t seconds;
	std::int64_t microseconds;
};

bool ready = false;
std::int64_t began = 0;  // real time of the first reading, in ns
std::int64_t start = 0;  // what the clock read then, in ns
std::int64_t rate = 1;

// A setting from the environment, in units of 10^-decimals: "12.5" with
// 9 decimals is 12'500'000'000.
std::int64_t from_environment(const char *name, int decimals, std::int64_t otherwise)
{
	const char *text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
	if (text == nullptr || *text == '\0')
		return otherwise;
	char *end = nullptr;
	std::int64_t value = std::strtoll(text, &end, 10);
	const bool negative = *text == '-';
	if (*end == '.')
		end++;
	for (int i = 0; i < decimals; i++) {
		const int digit = *end >= '0' && *end <= '9' ? *end++ - '0' : 0;
		value = value * 10 + (negative ? -digit : digit);
	}
	return *end == '\0' ? value : otherwise;
}

int read_kernel(int clock, KernelTime &now)
{
	return static_cast<int>(syscall(clock_gettime_call, clock, &now));
}

// The calendar clock, in ns, precise or half a second behind
std::int64_t calendar_now(bool coarse)
{
	KernelTime real{};
	read_kernel(realtime, real);
	const std::int64_t now = real.seconds * billion + real.nanoseconds;
	if (!ready) {
		began = now;
		start = from_environment("FAKE_CLOCK_START", 9, now);
		rate = from_environment("FAKE_CLOCK_RATE", 0, 1);
		ready = true;
	}
	return start + (now - began) * rate - (coarse ? coarse_lag : 0);
}

bool faked(int clock)
{
	return clock == realtime || clock == realtime_coarse;
}

// Floor division, so that a reading before 1970 stays in order
std::int64_t seconds_of(std::int64_t ns)
{
	return ns / billion - (ns % billion < 0 ? 1 : 0);
}

std::int64_t nanoseconds_of(std::int64_t ns)
{
	return ns - seconds_of(ns) * billion;
}

void put(Time64 *now, std::int64_t seconds, std::int64_t nanoseconds)
{
	now->seconds = seconds;
	now->nanoseconds = static_cast<decltype(now->nanoseconds)>(nanoseconds);
}

int read_clock(int clock, Time64 *now)
{
	if (!faked(clock)) {
		KernelTime real{};
		const int result = read_kernel(clock, real);
		if (result == 0)
			put(now, real.seconds, real.nanoseconds);
		return result;
	}
	const std::int64_t ns = calendar_now(clock == realtime_coarse);
	put(now, seconds_of(ns), nanoseconds_of(ns));
	return 0;
}

}  // namespace

// The calls with a 64-bit time_t: on a 64-bit target the only ones, on
// glibc's 32-bit targets those that a program built with _TIME_BITS=64
// calls.
#ifdef __LP64__
#define CALL64(plain, time64) plain
#else
#define CALL64(plain, time64) time64
#endif

extern "C" int fake_clock_gettime(int clock,
				  Time64 *now) asm(CALL64("clock_gettime", "__clock_gettime64"));
extern "C" int fake_clock_gettime(int clock, Time64 *now)
{
	return read_clock(clock, now);
}

extern "C" int fake_timespec_get(Time64 *now,
				 int base) asm(CALL64("timespec_get", "__timespec_get64"));
extern "C" int fake_timespec_get(Time64 *now, int base)
{
	if (base != time_utc)
		return 0;
	read_clock(realtime, now);
	return base;
}

extern "C" std::int64_t fake_time(std::int64_t *now) asm(CALL64("time", "__time64"));
extern "C" std::int64_t fake_time(std::int64_t *now)
{
	const std::int64_t seconds = seconds_of(calendar_now(true));
	if (now != nullptr)
		*now = seconds;
	return seconds;
}

extern "C" int fake_gettimeofday(Timeval64 *now,
				 void *zone) asm(CALL64("gettimeofday", "__gettimeofday64"));
extern "C" int fake_gettimeofday(Timeval64 *now, void * /*zone*/)
{
	if (now != nullptr) {
		const std::int64_t ns = calendar_now(false);
		*now = {seconds_of(ns), nanoseconds_of(ns) / 1000};
	}
	return 0;
}

#ifndef __LP64__
// The old calls with a 32-bit time_t: past 2038 they fail, as glibc's do.
namespace {

bool fits_32_bits(std::int64_t seconds)
{
	return seconds >= INT32_MIN && seconds <= INT32_MAX;
}

}  // namespace

extern "C" int fake_clock_gettime32(int clock, Time32 *now) asm("clock_gettime");
extern "C" int fake_clock_gettime32(int clock, Time32 *now)
{
	Time64 wide{};
	const int result = read_clock(clock, &wide);
	if (result != 0)
		return result;
	if (!fits_32_bits(wide.seconds)) {
		errno = EOVERFLOW;
		return -1;
	}
	*now = {static_cast<std::int32_t>(wide.seconds), wide.nanoseconds};
	return 0;
}

extern "C" int fake_timespec_get32(Time32 *now, int base) asm("timespec_get");
extern "C" int fake_timespec_get32(Time32 *now, int base)
{
	if (base != time_utc)
		return 0;
	Time64 wide{};
	read_clock(realtime, &wide);
	if (!fits_32_bits(wide.seconds)) {
		errno = EOVERFLOW;
		return 0;
	}
	*now = {static_cast<std::int32_t>(wide.seconds), wide.nanoseconds};
	return base;
}

extern "C" std::int32_t fake_time32(std::int32_t *now) asm("time");
extern "C" std::int32_t fake_time32(std::int32_t *now)
{
	const std::int64_t seconds = seconds_of(calendar_now(true));
	if (!fits_32_bits(seconds)) {
		errno = EOVERFLOW;
		return -1;
	}
	if (now != nullptr)
		*now = static_cast<std::int32_t>(seconds);
	return static_cast<std::int32_t>(seconds);
}

struct Timeval32 {
	std::int32_t seconds;
	std::int32_t microseconds;
};

extern "C" int fake_gettimeofday32(Timeval32 *now, void *zone) asm("gettimeofday");
extern "C" int fake_gettimeofday32(Timeval32 *now, void * /*zone*/)
{
	const std::int64_t ns = calendar_now(false);
	if (!fits_32_bits(seconds_of(ns))) {
		errno = EOVERFLOW;
		return -1;
	}
	if (now != nullptr)
		*now = {static_cast<std::int32_t>(seconds_of(ns)),
			static_cast<std::int32_t>(nanoseconds_of(ns) / 1000)};
	return 0;
}
#endif
