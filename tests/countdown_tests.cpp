// The countdown itself, with a scripted clock and an output that records
// what it is offered.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "countdown.hpp"

namespace {

// A clock that gives a scripted series of readings, and an output that
// records what was offered and how many readings had been taken by then,
// and fails the pieces whose numbers are in `failing`.
struct ScriptedRun {
	std::vector<long long> readings;
	std::size_t reads = 0;
	std::string bytes;
	std::vector<std::size_t> reads_before_show;
	std::set<std::size_t> failing;
	int status = -1;

	explicit ScriptedRun(std::vector<long long> script, std::set<std::size_t> fail = {})
	    : readings(std::move(script)), failing(std::move(fail))
	{
	}

	void go(std::int16_t count)
	{
		status = countdown(
			count,
			[this] {
				// Past the script the clock keeps moving, so a fault
				// shows as a failed expectation, not a hang.
				long long now =
					reads < readings.size()
						? readings[reads]
						: readings.back() + static_cast<long long>(reads);
				reads++;
				return now;
			},
			[this](const char *text, std::size_t length) {
				bytes.append(text, length);
				reads_before_show.push_back(reads);
				return failing.count(reads_before_show.size() - 1) == 0;
			});
	}
};

TEST(Countdown, ShowsEachValueAtAChangeOfSecond)
{
	ScriptedRun run({100, 100, 100, 101, 101, 101, 102, 102, 102, 103});
	run.go(3);
	EXPECT_EQ(run.bytes, "\n\r       3\r       2\r       1\n");
	// the leading line break before any reading; each value right after
	// the reading that differs; the closing line break with no wait
	EXPECT_EQ(run.reads_before_show, (std::vector<std::size_t>{0, 4, 7, 10, 10}));
	EXPECT_EQ(run.reads, 10u);
	EXPECT_EQ(run.status, 0);
}

TEST(Countdown, NothingToCountReadsNoClock)
{
	for (int count : {0, -1, -5, -32768}) {
		ScriptedRun run({0});
		run.go(static_cast<std::int16_t>(count));
		EXPECT_EQ(run.bytes, "\n\n") << count;
		EXPECT_EQ(run.reads, 0u) << count;
		EXPECT_EQ(run.status, 0) << count;
	}
}

TEST(Countdown, FormatsTheLargestCount)
{
	ScriptedRun run({7, 8});
	run.go(32767);
	EXPECT_EQ(run.bytes.substr(0, 10), "\n\r   32767");
	EXPECT_EQ(run.bytes.substr(10, 9), "\r   32766");
}

TEST(Countdown, AnyStepOfTheClockEndsTheWait)
{
	// set back an hour, set forward a day, back over midnight, to zero
	ScriptedRun run({5000, 1400, 1400, 1400, 87800, 86400, 86399, 86399, 0});
	run.go(4);
	EXPECT_EQ(run.bytes, "\n\r       4\r       3\r       2\r       1\n");
	EXPECT_EQ(run.reads_before_show, (std::vector<std::size_t>{0, 2, 5, 7, 9, 9}));
}

TEST(Countdown, AChangeOfDateIsJustAnotherSecond)
{
	// 23:59:58 to 00:00:01 of the next day
	ScriptedRun run({86398, 86398, 86399, 86399, 86400, 86400, 86401});
	run.go(3);
	EXPECT_EQ(run.bytes, "\n\r       3\r       2\r       1\n");
	EXPECT_EQ(run.reads_before_show, (std::vector<std::size_t>{0, 3, 5, 7, 7}));
}

TEST(Countdown, ASecondThatPassesDuringAWriteIsNotCounted)
{
	// The second after the first update changes before the next mark is
	// taken (a slow write): the next wait still lasts a whole second.
	ScriptedRun run({10, 11, 12, 12, 12, 13});
	run.go(2);
	EXPECT_EQ(run.bytes, "\n\r       2\r       1\n");
	EXPECT_EQ(run.reads_before_show, (std::vector<std::size_t>{0, 2, 6, 6}));
}

TEST(Countdown, AFailedPieceSetsTheStatusAndTheCountdownGoesOn)
{
	// the leading line break, the three updates, the closing line break:
	// each fails in turn, then two of them, then all
	const std::vector<std::set<std::size_t>> cases = {
		{0}, {1}, {2}, {3}, {4}, {1, 3}, {0, 1, 2, 3, 4}};
	for (const auto &failing : cases) {
		ScriptedRun run({100, 100, 101, 101, 102, 102, 103}, failing);
		run.go(3);
		const auto pieces = ::testing::PrintToString(failing);
		EXPECT_EQ(run.status, 1) << pieces;
		// every piece still offered, each at its change of second
		EXPECT_EQ(run.bytes, "\n\r       3\r       2\r       1\n") << pieces;
		EXPECT_EQ(run.reads_before_show, (std::vector<std::size_t>{0, 3, 5, 7, 7}))
			<< pieces;
	}
}

}  // namespace
