// The count read from the argument: the rows of ../tests/arguments.def,
// and the rule told another way, on random arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "cases.hpp"
#include "countdown.hpp"

namespace {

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

}  // namespace
