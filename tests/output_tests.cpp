// What is written: the rows of ../tests/outputs.def and
// ../tests/failures.def, and the delivery of a piece.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cases.hpp"
#include "countdown.hpp"

namespace {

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
