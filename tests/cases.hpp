// The shared tables of exact outputs and failed writes (outputs.def,
// failures.def) as the unit tests read them, and a write call on each kind
// of stdout where writing fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct OutputCase {
	int count;
	std::vector<std::string> pieces;
};

inline const std::vector<OutputCase> &output_cases()
{
	static const std::vector<OutputCase> cases = {
#define OUTPUT(count, ...) {count, {__VA_ARGS__}},
#include "outputs.def"
	};
	return cases;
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
	for (const auto &c : output_cases())
		if (c.count == count)
			for (const auto &piece : c.pieces)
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

struct FailureCase {
	std::string way;
	int count;
	FailingStdout output;
	int status;
	std::optional<std::size_t> kept;
};

inline const std::vector<FailureCase> &failure_cases()
{
	static const std::vector<FailureCase> cases = {
#define FAILURE(way, count, output, status, kept) {way, count, output, status, kept},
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
	return cases;
}

// Stands in for a write call on a stdout of the failures' table: records
// each call, keeps what the stdout takes, and reports the count taken; a
// refused write reports -1, and one that takes nothing `nothing_taken`
// (-1 for the error of write(2) or _write, 0 for DOS's short count).
struct FailingWrite {
	FailingStdout output;
	int nothing_taken;
	std::string held;
	std::vector<std::string> calls;

	int operator()(const char *text, std::size_t length)
	{
		calls.emplace_back(text, length);
		if (output.refuses())
			return -1;
		const std::size_t taken = std::min(length, output.size - held.size());
		held.append(text, taken);
		return taken > 0 ? static_cast<int>(taken) : nothing_taken;
	}
};
