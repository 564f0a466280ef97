// COUNTDOW.COM's own rules, apart from DOS: the command tail, the text
// form of its output, and the status after failed writes.  A full disk
// cannot be made under DOSBox, so the failures are tested here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cases.hpp"
#include "dos.hpp"

namespace {

std::string first_of(const std::string &tail, std::size_t length)
{
	char argument[tail_size + 1];
	first_argument(tail.c_str(), length, argument);
	return argument;
}

// The tails of ../tests/arguments.def, each its own test.
class TailRows : public ::testing::TestWithParam<TailRow> {};

TEST_P(TailRows, SplitsTheCommandTailAsDosCRuntimesDo)
{
	const auto &row = GetParam();
	EXPECT_EQ(first_of(row.tail, row.tail.size()), row.argument);
	EXPECT_EQ(count_from_argument(row.argument.c_str()), row.count);
}

INSTANTIATE_TEST_SUITE_P(ArgumentsDef, TailRows, ::testing::ValuesIn(argument_rows().tail), by_row);

TEST(DosFirstArgument, ReadsNoFurtherThanTheLengthByte)
{
	EXPECT_EQ(first_of(" 12345", 3), "12");
	EXPECT_EQ(first_of(" 12345", 0), "");
	// A length byte beyond the PSP's 127 characters.
	const std::string tail(200, '9');
	EXPECT_EQ(first_of(tail, 200), std::string(tail_size, '9'));
	// The PSP's room is 127 characters, from 81h to its end at FFh: what
	// lies past it, here a marker, is the program itself.
	const std::string psp_tail = std::string(127, '7') + "X" + std::string(72, '7');
	for (std::size_t length : {128u, 200u, 255u})
		EXPECT_EQ(first_of(psp_tail, length), std::string(127, '7')) << length;
}

TEST(DosSend, EachPieceGoesOutInOneWriteWithCrLf)
{
	FakeWrite write;
	EXPECT_TRUE(send("\n", 1, write));
	EXPECT_TRUE(send("\r       7", 9, write));
	EXPECT_EQ(write.calls, (std::vector<std::string>{"\r\n", "\r       7"}));
}

TEST(DosSend, AnErrorOrAShortCountIsAFailure)
{
	// DOS sets the carry flag (-1 here), or reports fewer bytes than asked:
	// a full disk.
	for (int report : {-1, 0, 1, 8}) {
		FakeWrite write;
		write.failing = 0;
		write.report = report;
		EXPECT_FALSE(send("\r   32767", 9, write)) << report;
		EXPECT_EQ(write.calls.size(), 1u) << report;
	}
	FakeWrite line;
	line.failing = 0;
	line.report = 1;
	EXPECT_FALSE(send("\n", 1, line));  // the LF of CR LF lost
}

// A run of COUNTDOW.COM with a clock whose second changes at every second
// reading.
template <class Write = FakeWrite>
std::pair<int, Write> run_dos(const std::string &tail, Write write = {})
{
	int reads = 0;
	const int status = run(
		tail.c_str(), tail.size(), [&] { return 100 + reads++ / 2; },
		[&](const char *text, std::size_t length) { return write(text, length); });
	return {status, write};
}

TEST(DosRun, CountsTheFirstArgumentWithDosLineBreaks)
{
	const auto [status, write] = run_dos(" \"  2\" 9");
	EXPECT_EQ(status, 0);
	EXPECT_EQ(write.calls,
		  (std::vector<std::string>{"\r\n", "\r       2", "\r       1", "\r\n"}));
}

TEST(DosRun, AFailedWriteSetsTheStatusAndTheCountdownGoesOn)
{
	const std::vector<std::string> all = {"\r\n", "\r       3", "\r       2", "\r       1",
					      "\r\n"};
	// each write in turn fails, by an error or a short count
	for (std::size_t i = 0; i < all.size(); i++)
		for (int report : {-1, 1}) {
			FakeWrite failing;
			failing.failing = i;
			failing.report = report;
			const auto [status, write] = run_dos(" 3", failing);
			EXPECT_EQ(status, 1) << "write " << i << " reports " << report;
			EXPECT_EQ(write.calls, all) << "write " << i << " reports " << report;
		}
}

// The command tail of a count.  (GCC 12 warns of its own std::string
// operator+ with a C string first.)
std::string tail_of(int count)
{
	std::string tail(" ");
	tail += std::to_string(count);
	return tail;
}

// The rows of ../tests/outputs.def, in DOS's text form.
class DosOutputRows : public ::testing::TestWithParam<OutputRow> {};

TEST_P(DosOutputRows, WritesTheRowWithCrLf)
{
	const auto [status, write] = run_dos(tail_of(GetParam().count));
	EXPECT_EQ(write.calls, pieces_of(GetParam().count, "\r\n"));
	EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(OutputsDef, DosOutputRows, ::testing::ValuesIn(output_rows()), by_row);

// The rows of ../tests/failures.def: DOS tells of a full disk by a short
// count, 0 where nothing fits, and refuses a write on a closed handle or
// one for reading only.
class DosFailureRows : public ::testing::TestWithParam<FailureRow> {};

TEST_P(DosFailureRows, GivesItsStatusAndKeepsItsBytes)
{
	const auto &row = GetParam();
	const auto [status, write] = run_dos(tail_of(row.count), FakeWrite::on(row.output, 0));
	EXPECT_EQ(status, row.status);
	// each piece tried once: the countdown went on to its end
	EXPECT_EQ(write.calls, pieces_of(row.count, "\r\n"));
	if (row.kept) {
		EXPECT_EQ(write.held, display(row.count, "\r\n").substr(0, *row.kept));
	}
}

INSTANTIATE_TEST_SUITE_P(FailuresDef, DosFailureRows, ::testing::ValuesIn(failure_rows()), by_row);

}  // namespace
