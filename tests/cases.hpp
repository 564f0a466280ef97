// The shared tables (arguments.def, failures.def, outputs.def) as the
// compiler reads them, a row each, with the line of its file, for the
// unit tests to make a test of each and for the dump that the end-to-end
// tests read (tables_dump.cpp); and a write call that stands in for each
// kind of stdout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// ---- arguments.def ---------------------------------------------------

// REPEAT(text, times) of the arguments' table: the text that many times,
// after a prefix.  (GCC 12 warns of its own std::string operator+ with a
// C string first.)
struct Repeated {
	std::string text;
	operator std::string() const
	{
		return text;
	}
};

inline Repeated repeat(const std::string &text, std::size_t times)
{
	Repeated all;
	for (std::size_t i = 0; i < times; i++)
		all.text += text;
	return all;
}

inline std::string operator+(const char *prefix, const Repeated &rest)
{
	std::string all(prefix);
	all.append(rest.text);
	return all;
}

// RULE(count, argument), and TAIL's argument
struct RuleRow {
	int line;
	int count;
	std::string argument;
};

// ARGV(count, argument...)
struct ArgvRow {
	int line;
	int count;
	std::vector<std::string> arguments;
};

// WIDE(count, argument): wchar_t's, as Windows hands them over
struct WideRow {
	int line;
	int count;
	std::wstring argument;
};

// TAIL(count, tail, argument)
struct TailRow {
	int line;
	int count;
	std::string tail;
	std::string argument;
};

struct ArgumentRows {
	std::vector<RuleRow> rule;
	std::vector<ArgvRow> argv;
	std::vector<WideRow> wide;
	std::vector<TailRow> tail;
};

inline const ArgumentRows &argument_rows()
{
	static const ArgumentRows rows = [] {
		ArgumentRows all;
#define REPEAT(text, times) repeat(text, times)
// (the parameters' names are not the members')
#define RULE(n, text) all.rule.push_back({__LINE__, n, text});
#define ARGV(n, ...) all.argv.push_back({__LINE__, n, {__VA_ARGS__}});
#define WIDE(n, text) all.wide.push_back({__LINE__, n, text});
#define TAIL(n, typed, first) all.tail.push_back({__LINE__, n, typed, first});
#include "arguments.def"
#undef REPEAT
		return all;
	}();
	return rows;
}

// ---- outputs.def -----------------------------------------------------

struct OutputRow {
	int line;
	int count;
	std::vector<std::string> pieces;
};

inline const std::vector<OutputRow> &output_rows()
{
	static const std::vector<OutputRow> rows = {
#define OUTPUT(count, ...) {__LINE__, count, {__VA_ARGS__}},
#include "outputs.def"
	};
	return rows;
}

// `text` with `newline` for each "\n".
inline std::string with_newline(const std::string &text, const std::string &newline)
{
	std::string out;
	for (const char c : text)
		out += c == '\n' ? newline : std::string(1, c);
	return out;
}

// The pieces of the count's row, each with `newline` for "\n"; none for a
// count the table lacks.
inline std::vector<std::string> pieces_of(int count, const std::string &newline = "\n")
{
	std::vector<std::string> pieces;
	for (const auto &row : output_rows())
		if (row.count == count)
			for (const auto &piece : row.pieces)
				pieces.push_back(with_newline(piece, newline));
	return pieces;
}

inline std::string display(int count, const std::string &newline = "\n")
{
	std::string all;
	for (const auto &piece : pieces_of(count, newline))
		all += piece;
	return all;
}

// ---- failures.def ----------------------------------------------------

// A stdout of the failures' table, as a write call meets it.
struct FailingStdout {
	enum Kind { full, closed, limit, read_only, room } kind;
	std::size_t size = 0;  // what a limit or a room takes

	// A closed handle, or one for reading only, takes nothing at all; a
	// disk or a file takes what fits.
	[[nodiscard]] bool refuses() const
	{
		return kind == closed || kind == read_only;
	}
};

struct FailureRow {
	int line;
	std::string way;
	int count;
	FailingStdout output;
	int status;
	std::optional<std::size_t> kept;
};

inline const std::vector<FailureRow> &failure_rows()
{
	static const std::vector<FailureRow> rows = {
#define FAILURE(way, count, output, status, kept) {__LINE__, way, count, output, status, kept},
#define FULL                                                                                       \
	FailingStdout                                                                              \
	{                                                                                          \
		FailingStdout::full                                                                \
	}
#define CLOSED                                                                                     \
	FailingStdout                                                                              \
	{                                                                                          \
		FailingStdout::closed                                                              \
	}
#define LIMIT(bytes)                                                                               \
	FailingStdout                                                                              \
	{                                                                                          \
		FailingStdout::limit, bytes                                                        \
	}
#define READ_ONLY                                                                                  \
	FailingStdout                                                                              \
	{                                                                                          \
		FailingStdout::read_only                                                           \
	}
#define ROOM(bytes)                                                                                \
	FailingStdout                                                                              \
	{                                                                                          \
		FailingStdout::room, bytes                                                         \
	}
#define UNREAD std::nullopt
#include "failures.def"
	};
	return rows;
}

// ---- the rows as tests -----------------------------------------------

// A row's name among GoogleTest's parameters: its file's name and line,
// then the letters and digits of `text`, so that a failing row names
// itself.
inline std::string row_name(const char *file, int line, const std::string &text = "")
{
	std::string name(file);
	name += "_line";
	name += std::to_string(line);
	std::string letters;
	for (const char c : text)
		if (((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
		    letters.size() < 24)
			letters += c;
	if (!letters.empty())
		name += "_" + letters;
	return name;
}

// Each kind of row by its name, and GoogleTest's name generator for a
// table of any of them.
inline std::string row_name(const RuleRow &row)
{
	return row_name("rule", row.line, row.argument);
}
inline std::string row_name(const WideRow &row)
{
	return row_name("wide", row.line);
}
inline std::string row_name(const TailRow &row)
{
	return row_name("tail", row.line, row.tail);
}
inline std::string row_name(const OutputRow &row)
{
	return row_name("output", row.line, std::to_string(row.count));
}
inline std::string row_name(const FailureRow &row)
{
	return row_name("failure", row.line, row.way);
}
constexpr auto by_row = [](const auto &row_info) { return row_name(row_info.param); };

// How GoogleTest shows a row's parameter: by its file and line.
inline void PrintTo(const RuleRow &row, std::ostream *out)
{
	*out << "arguments.def:" << row.line;
}
inline void PrintTo(const WideRow &row, std::ostream *out)
{
	*out << "arguments.def:" << row.line;
}
inline void PrintTo(const TailRow &row, std::ostream *out)
{
	*out << "arguments.def:" << row.line;
}
inline void PrintTo(const OutputRow &row, std::ostream *out)
{
	*out << "outputs.def:" << row.line;
}
inline void PrintTo(const FailureRow &row, std::ostream *out)
{
	*out << "failures.def:" << row.line;
}

// ---- a write call ----------------------------------------------------

// Stands in for a write call: records what each call is offered, and
// takes what the stdout behind it takes: at most `per_call` bytes a call
// (a file system's short writes), `room` in all, or nothing when it
// `refuses` (a closed handle).  A call that takes nothing reports
// `nothing_taken` (-1 for the error of write(2) or _write, 0 for DOS's
// short count), a refused one -1, and the call numbered `failing`
// reports `report`, whatever it took.
struct FakeWrite {
	std::size_t per_call = SIZE_MAX;
	std::size_t room = SIZE_MAX;
	bool refuses = false;
	int nothing_taken = -1;
	std::size_t failing = SIZE_MAX;
	int report = 0;
	std::string held;
	std::vector<std::string> calls;

	// On a stdout of the failures' table.
	static FakeWrite on(const FailingStdout &output, int nothing_taken)
	{
		FakeWrite write;
		write.room = output.size;
		write.refuses = output.refuses();
		write.nothing_taken = nothing_taken;
		return write;
	}

	int operator()(const char *text, std::size_t length)
	{
		calls.emplace_back(text, length);
		if (refuses)
			return -1;
		const std::size_t taken = std::min({length, per_call, room - held.size()});
		held.append(text, taken);
		if (calls.size() - 1 == failing)
			return report;
		return taken > 0 ? static_cast<int>(taken) : nothing_taken;
	}
};
