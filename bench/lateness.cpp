// How late each update reaches a reader blocked on the other end of a
// pipe or a pseudo-terminal, measured from the clock's change of second.
// The contestants take turns, run after run, so that a noisy machine
// weighs on all of them alike.
//
//   lateness [--pty] [--runs R] NAME=COMMAND ...
//
// Each COMMAND is run by /bin/sh; the first is the baseline for the ratios.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Contestant {
	std::string name, command;
	std::vector<double> lateness_ms;
};

double ms_past_the_second()
{
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	return static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the command with its stdout on a pipe or a pseudo-terminal and
// notes the lateness of every update it reads.
bool measure(Contestant &c, bool on_pty)
{
	int reader = -1, writer = -1;
	if (on_pty) {
		reader = posix_openpt(O_RDWR | O_NOCTTY);
		if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0)
			return false;
		writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
	} else {
		int ends[2];
		if (pipe(ends) != 0)
			return false;
		reader = ends[0];
		writer = ends[1];
	}
	if (writer < 0)
		return false;

	const pid_t child = fork();
	if (child == 0) {
		dup2(writer, 1);
		close(writer);
		close(reader);
		execl("/bin/sh", "sh", "-c", c.command.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	close(writer);

	char data[256];
	for (;;) {
		const ssize_t n = read(reader, data, sizeof data);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;  // end of file, or EIO once a pseudo-terminal is hung up
		const double late = ms_past_the_second();
		for (ssize_t i = 0; i < n; i++)
			if (data[i] == '\r' && i + 1 < n && data[i + 1] != '\n')
				c.lateness_ms.push_back(late);
	}
	close(reader);
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)))];
}

}  // namespace

int main(int argc, char *argv[])
{
	bool on_pty = false;
	int runs = 5;
	std::vector<Contestant> contestants;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg == "--pty")
			on_pty = true;
		else if (arg == "--runs" && i + 1 < argc)
			runs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
		else if (const auto eq = arg.find('='); eq != std::string::npos)
			contestants.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}});
	}
	if (contestants.empty()) {
		std::fputs("usage: lateness [--pty] [--runs R] NAME=COMMAND ...\n", stderr);
		return 2;
	}

	for (int run = 0; run < runs; run++)
		for (auto &c : contestants)
			if (!measure(c, on_pty)) {
				std::fprintf(stderr, "lateness: %s failed\n", c.name.c_str());
				return 1;
			}

	const double floor_p50 = percentile(contestants.front().lateness_ms, 0.5);
	std::printf("lateness on a %s, %d runs each, alternating\n", on_pty ? "pty" : "pipe", runs);
	std::printf("%-16s %8s %10s %10s %12s\n", "", "updates", "p50 ms", "max ms", "p50 ratio");
	for (const auto &c : contestants) {
		const double p50 = percentile(c.lateness_ms, 0.5);
		std::printf("%-16s %8zu %10.3f %10.3f %11.2fx\n", c.name.c_str(),
			    c.lateness_ms.size(), p50, percentile(c.lateness_ms, 1.0),
			    floor_p50 > 0 ? p50 / floor_p50 : 0.0);
	}
}
