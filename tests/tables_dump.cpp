// Writes the shared tables, as the compiler read them for the unit tests
// (cases.hpp), to a JSON file for the end-to-end tests (e2e/cases.py), so
// that both sides run the same bytes whatever escapes a row holds.  A
// narrow string goes as the hex of its bytes, a wide one as its wchar_t
// values; each table with the count of its rows.
//   tables_dump FILE
#include <cstdio>
#include <string>
#include <vector>

#include "cases.hpp"

namespace {

// Two lower-case digits a byte, the high half first, so "\r\n" becomes "0d0a" in quotes. The
// result holds nothing that JSON would need escaped, whatever the bytes are; an empty string gives
// a bare pair of quotes.
std::string hex(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out("\"");
	for (const char c : bytes) {
		// Where char is signed, a byte from 0x80 up would be negative and index before the start
		// of digits; as unsigned char both halves stay within 0 to 15.
		const auto byte = static_cast<unsigned char>(c);
		out += digits[byte >> 4];
		out += digits[byte & 15];
	}
	return out + "\"";
}

std::string units(const std::wstring &text)
{
	std::string out("[");
	for (const wchar_t c : text) {
		// A size of 1 means that only the opening bracket is there, so the first element gets no
		// comma before it.
		if (out.size() > 1)
			out += ",";
		out += std::to_string(static_cast<unsigned long>(c));
	}
	return out + "]";
}

std::string list(const std::vector<std::string> &strings)
{
	std::string out("[");
	for (const auto &s : strings) {
		if (out.size() > 1)
			out += ",";
		out += hex(s);
	}
	return out + "]";
}

// Leaves the JSON object open: the caller adds the row's own fields, each with its leading comma,
// and the closing brace.
std::string head(int line, int count)
{
	std::string out("{\"line\":");
	out += std::to_string(line);
	out += ",\"count\":";
	out += std::to_string(count);
	return out;
}

std::string stdout_of(const FailingStdout &output)
{
	// Indexed by the value of output.kind, so the names must stay in the order of FailingStdout's
	// enumerators, and a new kind needs its name here.
	static const char *const kinds[] = {"full", "closed", "limit", "read_only", "room"};
	std::string out("[\"");
	out += kinds[output.kind];
	out += "\",";
	out += std::to_string(output.size);
	return out + "]";
}

// "NAME":[row,...]
std::string table(const char *name, const std::vector<std::string> &rows)
{
	// The name goes out unescaped, so it must hold no quote or backslash. Each row is already
	// finished JSON; no rows give an empty array.
	std::string out("\"");
	out += name;
	out += "\":[";
	for (std::size_t i = 0; i < rows.size(); i++)
		out += (i > 0 ? ",\n" : "\n") + rows[i];
	return out + "]";
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fputs("usage: tables_dump FILE\n", stderr);
		return 2;
	}
	const auto &arguments = argument_rows();
	std::vector<std::string> rule, argv_rows, wide, tail, outputs, failures;
	for (const auto &row : arguments.rule)
		rule.push_back(head(row.line, row.count) + ",\"argument\":" + hex(row.argument) +
			       "}");
	for (const auto &row : arguments.argv)
		argv_rows.push_back(head(row.line, row.count) +
				    ",\"arguments\":" + list(row.arguments) + "}");
	for (const auto &row : arguments.wide)
		wide.push_back(head(row.line, row.count) + ",\"argument\":" + units(row.argument) +
			       "}");
	for (const auto &row : arguments.tail)
		tail.push_back(head(row.line, row.count) + ",\"tail\":" + hex(row.tail) +
			       ",\"argument\":" + hex(row.argument) + "}");
	for (const auto &row : output_rows())
		outputs.push_back(head(row.line, row.count) + ",\"pieces\":" + list(row.pieces) +
				  "}");
	// A row without a kept value gets null, which stays distinct from 0, no bytes kept.
	for (const auto &row : failure_rows())
		failures.push_back(head(row.line, row.count) + ",\"way\":" + hex(row.way) +
				   ",\"stdout\":" + stdout_of(row.output) +
				   ",\"status\":" + std::to_string(row.status) + ",\"kept\":" +
				   (row.kept ? std::to_string(*row.kept) : std::string("null")) +
				   "}");
	// The count here is the sum over all four argument tables, since they share one file.
	std::string json("{\"arguments.def\":{\"rows\":");
	json += std::to_string(rule.size() + argv_rows.size() + wide.size() + tail.size());
	json += "," + table("RULE", rule) + "," + table("ARGV", argv_rows) + "," +
		table("WIDE", wide) + "," + table("TAIL", tail) + "},\n";
	json += "\"outputs.def\":{\"rows\":" + std::to_string(outputs.size()) + "," +
		table("OUTPUT", outputs) + "},\n";
	json += "\"failures.def\":{\"rows\":" + std::to_string(failures.size()) + "," +
		table("FAILURE", failures) + "}}\n";
	// Binary mode keeps each "\n" a single byte on Windows too.
	std::FILE *file = std::fopen(argv[1], "wb");
	// The order matters: a null file never reaches fwrite, and fclose is checked because buffered
	// bytes may fail to go out only then.
	if (file == nullptr || std::fwrite(json.data(), 1, json.size(), file) != json.size() ||
	    std::fclose(file) != 0) {
		std::perror(argv[1]);
		return 1;
	}
	return 0;
}
