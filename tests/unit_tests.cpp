#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cases.hpp"
#include "countdown.hpp"

namespace {

// ---- the argument ----------------------------------------------------

// The rule's rows of ../tests/arguments.def, each its own test; an
// argument in ASCII counts in its wide form (Windows's) as in its narrow
// one.
class RuleRows : public ::testing::TestWithParam<RuleRow> {};

TEST_P(RuleRows, CountsAsTheRowSays)
{
	const auto &row = GetParam();
	EXPECT_EQ(count_from_argument(row.argument.c_str()), row.count);
	if (std::all_of(row.argument.begin(), row.argument.end(),
			[](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
		const std::wstring wide(row.argument.begin(), row.argument.end());
		EXPECT_EQ(count_from_argument(wide.c_str()), row.count) << "its wide form";
	}
}

INSTANTIATE_TEST_SUITE_P(ArgumentsDef, RuleRows, ::testing::ValuesIn(argument_rows().rule), by_row);

// Windows hands the command line over in UTF-16: look-alikes of digits,
// signs and spaces are not digits, signs and spaces.
class WideRows : public ::testing::TestWithParam<WideRow> {};

TEST_P(WideRows, AWideArgumentEndsAtTheFirstCharacterBeyondAscii)
{
	EXPECT_EQ(count_from_argument(GetParam().argument.c_str()), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(ArgumentsDef, WideRows, ::testing::ValuesIn(argument_rows().wide), by_row);

// The same rule told another way: the exact value first, reduced after.
int reference_count(const std::string &argument)
{
	std::size_t i = argument.find_first_not_of(" \t");
	if (i == std::string::npos)
		return 0;
	int sign = 1;
	if (argument[i] == '+' || argument[i] == '-')
		sign = argument[i++] == '-' ? -1 : 1;
	long long value = 0;  // modulo 2^16 stays exact for any length
	while (i < argument.size() && argument[i] >= '0' && argument[i] <= '9')
		value = (value * 10 + (argument[i++] - '0')) % 65536;
	long long wrapped = ((sign * value) % 65536 + 65536) % 65536;
	return static_cast<int>(wrapped >= 32768 ? wrapped - 65536 : wrapped);
}

TEST(CountFromArgument, AgreesWithAReferenceOnRandomArguments)
{
	// A fixed seed, so that a failure repeats.
	std::mt19937 random(20261222);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
	const std::string alphabet = "  \t\t+-0123456789012345678901234567890123456789.x\n\v\f\r/:";
	std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
	std::uniform_int_distribution<int> length(0, 40);
	for (int run = 0; run < 100000; run++) {
		std::string argument;
		for (int n = length(random); n > 0; n--)
			argument += alphabet[pick(random)];
		ASSERT_EQ(count_from_argument(argument.c_str()), reference_count(argument))
			<< "argument \"" << argument << "\"";
	}
}

// ---- the countdown ---------------------------------------------------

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

// A countdown of `count` on a clock whose second changes at every second
// reading, each piece shown through `show`.
template <class Show> int count_down(int count, Show &&show)
{
	long long reads = 0;
	return countdown(
		static_cast<std::int16_t>(count), [&reads] { return reads++ / 2; }, show);
}

// The rows of ../tests/outputs.def, each its own test.
class OutputRows : public ::testing::TestWithParam<OutputRow> {};

TEST_P(OutputRows, WritesTheRowPieceByPiece)
{
	const auto &row = GetParam();
	std::vector<std::string> shown;
	const int status = count_down(row.count, [&shown](const char *text, std::size_t length) {
		shown.emplace_back(text, length);
		return true;
	});
	EXPECT_EQ(shown, row.pieces);
	EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(OutputsDef, OutputRows, ::testing::ValuesIn(output_rows()), by_row);

// The rows of ../tests/failures.def, each its own test, each piece
// delivered as the programs for Linux and Windows deliver it.  A disk with
// some room is DOS's alone (dos_tests.cpp).
class FailureRows : public ::testing::TestWithParam<FailureRow> {};

TEST_P(FailureRows, GivesItsStatusAndKeepsItsBytes)
{
	const auto &row = GetParam();
	auto write = FakeWrite::on(row.output, -1);
	std::vector<std::string> offered;
	const int status = count_down(row.count, [&](const char *text, std::size_t length) {
		offered.emplace_back(text, length);
		return write_all(text, length, write);
	});
	EXPECT_EQ(status, row.status);
	// every piece still offered: the countdown went on to its end
	EXPECT_EQ(offered, pieces_of(row.count));
	if (row.kept) {
		EXPECT_EQ(write.held, display(row.count).substr(0, *row.kept));
	}
}

std::vector<FailureRow> failures_off_dos()
{
	std::vector<FailureRow> rows;
	for (const auto &row : failure_rows())
		if (row.output.kind != FailingStdout::room)
			rows.push_back(row);
	return rows;
}

INSTANTIATE_TEST_SUITE_P(FailuresDef, FailureRows, ::testing::ValuesIn(failures_off_dos()), by_row);

// ---- the delivery of a piece -----------------------------------------

TEST(WriteAll, SendsTheRestOfAShortWriteAgainUntilAllIsOut)
{
	const std::string update = "\r   32767";
	for (std::size_t room = 1; room <= update.size(); room++) {
		FakeWrite write;
		write.per_call = room;
		EXPECT_TRUE(write_all(update.c_str(), update.size(), write)) << room;
		EXPECT_EQ(write.held, update) << room;
		EXPECT_EQ(write.calls.size(), (update.size() + room - 1) / room) << room;
	}
}

TEST(WriteAll, AFailedWriteIsNotTriedAgain)
{
	// at once, or after a short write; an error (-1) or nothing written
	for (std::size_t failing : {0u, 1u})
		for (int report : {-1, 0}) {
			FakeWrite write;
			write.per_call = 4;
			write.failing = failing;
			write.report = report;
			EXPECT_FALSE(write_all("\r       7", 9, write)) << failing << " " << report;
			EXPECT_EQ(write.calls.size(), failing + 1) << failing << " " << report;
		}
}

}  // namespace
