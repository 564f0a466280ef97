// ctrlc.exe, for the tests: runs "countdown.exe 5" with its standard output
// on a pipe, sends it Ctrl-C or Ctrl-Break once the first value has come,
// and writes to its own standard output what happened, a line each:
//   child 2d0        the child's process id, in hex
//   sent             or "unsent 6": the event could not be sent, and why
//   exit c000013a    the child's exit code, in hex, or "running"
//   before 0d0a...   what the child wrote before the event, in hex
//   after            what it wrote after
// Its arguments are the event, c or b, and the path of countdown.exe.
// Where it cannot start the child it says so on its standard error, with
// Windows's error number, and ends with a status other than 0.
//
// The child gets a console of its own, to which the launcher attaches to
// send the event: under Wine the console that a program started from
// Linux shares takes no events.  Ctrl-C reaches the child as it reaches a
// program typed at a prompt: sent to the whole console (group 0), in the
// launcher's own process group, which ignores it.  A new process group
// would not get it, as Windows starts one with Ctrl-C turned off.
// Ctrl-Break goes to a new group that holds the child alone.
#include <cstdio>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// "\r\n" and the first update, "\r       5"
constexpr std::size_t first_value = 11;

// How long the child is given to end after the event, in ms: the next
// value would come within a second.
constexpr DWORD grace = 3000;

std::string hex(const std::string &bytes)
{
	std::string text;
	for (const char c : bytes) {
		char pair[3];
		(void)std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
		text += pair;
	}
	return text;
}

// Whatever the pipe holds now, without waiting: the console the child
// runs in may hold a copy of the pipe's writing end for a while after the
// child has gone, so the end of the pipe is not the end of the child.
void take_waiting(HANDLE pipe, std::string &into)
{
	DWORD waiting = 0;
	while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting > 0) {
		char buffer[256];
		DWORD got = 0;
		if (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0)
			return;
		into.append(buffer, got);
	}
}

int fail(const char *what, int status)
{
	(void)std::fprintf(stderr, "ctrlc: %s: error %lu\n", what, GetLastError());
	return status;
}

}  // namespace

int main(int argc, char *argv[])
{
	if (argc != 3 || (argv[1][0] != 'c' && argv[1][0] != 'b')) {
		(void)std::fprintf(stderr, "usage: ctrlc c|b COUNTDOWN.EXE\n");
		return 2;
	}
	// each line out at once, so that a launcher that dies still shows
	// how far it got
	(void)std::setvbuf(stdout, nullptr, _IONBF, 0);
	const bool ctrl_c = argv[1][0] == 'c';

	SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
	HANDLE reader = nullptr;
	HANDLE writer = nullptr;
	if (CreatePipe(&reader, &writer, &inherited, 0) == 0 ||
	    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0) == 0)
		return fail("no pipe", 3);

	STARTUPINFOA startup{};
	startup.cb = sizeof startup;
	startup.dwFlags = STARTF_USESTDHANDLES;
	startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	startup.hStdOutput = writer;
	startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	std::string command = std::string("\"") + argv[2] + "\" 5";
	const DWORD flags = CREATE_NEW_CONSOLE | (ctrl_c ? 0 : CREATE_NEW_PROCESS_GROUP);
	PROCESS_INFORMATION child{};
	if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
			   &startup, &child) == 0)
		return fail("cannot start countdown.exe", 4);
	CloseHandle(writer);
	std::printf("child %lx\n", child.dwProcessId);

	std::string before;
	while (before.size() < first_value) {
		char buffer[256];
		DWORD got = 0;
		if (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0)
			break;
		before.append(buffer, got);
	}

	(void)FreeConsole();
	const bool sent = AttachConsole(child.dwProcessId) != 0 &&
			  SetConsoleCtrlHandler(nullptr, TRUE) != 0 &&
			  GenerateConsoleCtrlEvent(ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT,
						   ctrl_c ? 0 : child.dwProcessId) != 0;
	if (sent)
		std::printf("sent\n");
	else
		std::printf("unsent %lu\n", GetLastError());

	const bool ended = sent && WaitForSingleObject(child.hProcess, grace) == WAIT_OBJECT_0;
	std::string after;
	take_waiting(reader, after);
	if (ended) {
		DWORD code = 0;
		(void)GetExitCodeProcess(child.hProcess, &code);
		std::printf("exit %lx\n", code);
	} else {
		std::printf("exit running\n");
		(void)TerminateProcess(child.hProcess, 1);
	}
	std::printf("before %s\nafter %s\n", hex(before).c_str(), hex(after).c_str());
	return 0;
}
