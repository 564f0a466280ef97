// How late each update reaches its reader, measured from the clock's
// change of second.  The reader either blocks in read(2) on a pipe or a
// pseudo-terminal, as a real reader does, or with --spin polls a
// non-blocking pipe without pause, so that its own wake-up adds nothing
// and what is left is the command's own cost.  The contestants take
// turns, run after run, so that a noisy machine weighs on all alike.
//
//   lateness [--pty | --spin] [--runs R] [--samples FILE] NAME=COMMAND ...
//
// Each COMMAND is run by /bin/sh; the first is the floor for the ratios.
// --samples writes every update's lateness to FILE, a line each: the
// contestant's name, "first" or "later", the milliseconds, between tabs.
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
	std::vector<double> first_ms, later_ms;  // the first update of each run, the rest
};

double ms_past_the_second()
{
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	return static_cast<double>(now.tv_nsec) / 1e6;
}

enum class Reader { pipe, pty, spin };

// Runs the command with its stdout on a pipe or a pseudo-terminal and
// notes the lateness of every update it reads.
bool measure(Contestant &c, Reader how)
{
	int reader = -1, writer = -1;
	if (how == Reader::pty) {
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
		if (how == Reader::spin && fcntl(reader, F_SETFL, O_NONBLOCK) != 0)
			return false;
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
	bool first = true;
	for (;;) {
		const ssize_t n = read(reader, data, sizeof data);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0)
			break;  // end of file, or EIO once a pseudo-terminal is hung up
		const double late = ms_past_the_second();
		for (ssize_t i = 0; i < n; i++)
			if (data[i] == '\r' && i + 1 < n && data[i + 1] != '\n') {
				(first ? c.first_ms : c.later_ms).push_back(late);
				first = false;
			}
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

bool write_samples(const char *path, const std::vector<Contestant> &contestants)
{
	std::FILE *out = std::fopen(path, "w");
	if (out == nullptr)
		return false;
	for (const auto &c : contestants) {
		for (const double ms : c.first_ms)
			std::fprintf(out, "%s\tfirst\t%.6f\n", c.name.c_str(), ms);
		for (const double ms : c.later_ms)
			std::fprintf(out, "%s\tlater\t%.6f\n", c.name.c_str(), ms);
	}
	return std::fclose(out) == 0;
}

double ratio(double a, double b)
{
	return b > 0 ? a / b : 0;
}

}  // namespace

int main(int argc, char *argv[])
{
	Reader how = Reader::pipe;
	int runs = 5;
	const char *samples = nullptr;
	std::vector<Contestant> contestants;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg == "--pty")
			how = Reader::pty;
		else if (arg == "--spin")
			how = Reader::spin;
		else if (arg == "--runs" && i + 1 < argc)
			runs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
		else if (arg == "--samples" && i + 1 < argc)
			samples = argv[++i];
		else if (const auto eq = arg.find('='); eq != std::string::npos)
			contestants.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}, {}});
	}
	if (contestants.empty()) {
		std::fputs("usage: lateness [--pty | --spin] [--runs R] [--samples FILE] "
			   "NAME=COMMAND ...\n",
			   stderr);
		return 2;
	}

	for (int run = 0; run < runs; run++)
		for (auto &c : contestants)
			if (!measure(c, how)) {
				std::fprintf(stderr, "lateness: %s failed\n", c.name.c_str());
				return 1;
			}

	if (samples != nullptr && !write_samples(samples, contestants)) {
		std::fprintf(stderr, "lateness: cannot write %s\n", samples);
		return 1;
	}

	const char *reader = how == Reader::pty    ? "blocking reader on a pty"
			     : how == Reader::spin ? "spinning reader on a pipe"
						   : "blocking reader on a pipe";
	std::printf("lateness in ms, %s, %d runs each, alternating\n", reader, runs);
	std::printf("%-16s %7s %8s %8s %8s %8s\n", "", "updates", "p50", "p90", "max", "first");
	const Contestant &floor = contestants.front();
	const double floor_p50 = percentile(floor.later_ms, 0.5);
	const double floor_p90 = percentile(floor.later_ms, 0.9);
	const double floor_first = percentile(floor.first_ms, 0.5);
	for (const auto &c : contestants) {
		const double p50 = percentile(c.later_ms, 0.5);
		const double p90 = percentile(c.later_ms, 0.9);
		const double first = percentile(c.first_ms, 0.5);
		std::printf("%-16s %7zu %8.4f %8.4f %8.4f %8.4f\n", c.name.c_str(),
			    c.later_ms.size(), p50, p90, percentile(c.later_ms, 1.0), first);
		if (&c != &floor)
			std::printf("%-16s %7s %7.2fx %7.2fx %8s %7.2fx\n", "  to the floor", "",
				    ratio(p50, floor_p50), ratio(p90, floor_p90), "",
				    ratio(first, floor_first));
	}
	std::puts("(p50, p90 and max of the updates after each run's first; first: the p50 "
		  "of the first updates)");
}
