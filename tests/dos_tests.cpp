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

struct TailCase {
	int count;
	std::string tail;
	std::string argument;
};

TEST(DosFirstArgument, SplitsTheCommandTailAsDosCRuntimesDo)
{
	// the tails of the shared table, ../tests/arguments.def
	const std::vector<TailCase> cases = {
#define RULE(...)
#define ARGV(...)
#define WIDE(...)
#define TAIL(count, tail, argument) {count, tail, argument},
#include "arguments.def"
	};
	for (const auto &c : cases) {
		EXPECT_EQ(first_of(c.tail, c.tail.size()), c.argument)
			<< "tail \"" << c.tail << "\"";
		EXPECT_EQ(count_from_argument(c.argument.c_str()), c.count)
			<< "tail \"" << c.tail << "\"";
	}
}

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

// Stands in for DOS Write: records each call, and reports everything
// asked for as written, but for the one call that it fails with `report`.
struct FakeWrite {
	std::size_t failing = SIZE_MAX;
	int report = 0;
	std::vector<std::string> calls;

	int operator()(const char *text, std::size_t length)
	{
		calls.emplace_back(text, length);
		return calls.size() - 1 == failing ? report : static_cast<int>(length);
	}
};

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
		FakeWrite write{0, report, {}};
		EXPECT_FALSE(send("\r   32767", 9, write)) << report;
		EXPECT_EQ(write.calls.size(), 1u) << report;
	}
	FakeWrite line{0, 1, {}};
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
			const auto [status, write] = run_dos(" 3", {i, report, {}});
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

TEST(DosRun, WritesTheSharedOutputsWithCrLf)
{
	// the rows of ../tests/outputs.def, in DOS's text form
	for (const auto &c : output_cases()) {
		const auto [status, write] = run_dos(tail_of(c.count));
		EXPECT_EQ(write.calls, pieces_of(c.count, "\r\n")) << c.count;
		EXPECT_EQ(status, 0) << c.count;
	}
}

TEST(DosRun, EachWayOfFailingGivesItsStatusAndKeepsItsBytes)
{
	// the rows of ../tests/failures.def: DOS tells of a full disk by a
	// short count, 0 where nothing fits, and refuses a write on a closed
	// handle or one for reading only
	for (const auto &c : failure_cases()) {
		const auto [status, write] =
			run_dos(tail_of(c.count), FailingWrite{c.output, 0, {}, {}});
		EXPECT_EQ(status, c.status) << c.way;
		// each piece tried once: the countdown went on to its end
		EXPECT_EQ(write.calls, pieces_of(c.count, "\r\n")) << c.way;
		if (c.kept) {
			EXPECT_EQ(write.held, display(c.count, "\r\n").substr(0, *c.kept)) << c.way;
		}
	}
}

}  // namespace
