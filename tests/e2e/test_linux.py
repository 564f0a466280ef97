"""End-to-end tests of the built command on Linux."""

import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import unittest

import behaviours
import cpu
import runners
import texts
from common import (TIMEOUT, check_live_updates, display, dynamically_linked, need,
                    output_calls, pieces, read, read_timed, strace, updates_with_times,
                    wait_for_mid_second)
from runners import Case, default_sigint

# the build under test: native, or under qemu-user
LINUX = runners.Linux.from_environment()


class Output(behaviours.Output, unittest.TestCase):
    runner = LINUX

    def test_each_piece_leaves_in_one_write(self):
        # A reader that reads between two writes of one update would see
        # a blank field; readers in a test get both at once, so count them.
        need("strace", LINUX.fast_clock_library())
        for kind in ("file", "pipe", "terminal"):
            with self.subTest(kind), tempfile.TemporaryDirectory() as scratch:
                log = os.path.join(scratch, "trace")
                (r,) = LINUX.run([Case(["3"], kind, wrapper=strace(log, **LINUX.fast_clock(1000)))])
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(output_calls(log),
                                 [("write", piece, len(piece)) for piece in pieces(3)])

    def test_nothing_to_count_ends_at_once(self):
        r = LINUX.on_pipe(["-5"])
        self.assertEqual(r.output, b"\n\n")
        self.assertLess(r.elapsed, 0.5)


class Timing(unittest.TestCase):
    def test_updates_arrive_live_on_a_pipe(self):
        # With the coarse clocks, time() and CLOCK_REALTIME_COARSE, half a
        # second behind the precise one, a command that waits on one shows
        # every value half a second late, whatever the kernel's tick.
        if dynamically_linked(LINUX.executable):
            need(LINUX.fake_clock_library())
        wait_for_mid_second()
        w = cpu.watch(LINUX, ["8"], env=dict(os.environ, **LINUX.fake_clock()))
        self.assertEqual(w.finished.output, display(8))
        check_live_updates(self, w.finished, 8)
        # A clock that sees the new second only at the next timer tick
        # makes each value some milliseconds late; a wait for a CPU on a
        # loaded machine is no part of that.
        self.assertLess(statistics.median(w.lateness()), 0.002, "values come late")

    def test_updates_arrive_live_on_a_terminal(self):
        wait_for_mid_second()
        r = LINUX.on_pty(["3"])
        self.assertEqual(r.output, display(3, "\r\n"))
        check_live_updates(self, r, 3)

    def test_a_run_of_n_takes_between_n_minus_1_and_n_seconds(self):
        for count in (1, 3):
            with self.subTest(count=count):
                r = LINUX.on_pipe([str(count)])
                self.assertGreater(r.elapsed, count - 1 - 0.05)
                self.assertLess(r.elapsed, count + 0.5)


class BusyPoll(unittest.TestCase):
    # native alone: qemu-user's own threads sleep
    places = ("native",)

    def test_a_run_keeps_a_core_busy(self):
        # The wait is a busy poll: the command's thread is always running
        # or waiting to run, however loaded the machine, so its time on a
        # processor and on the run queue add up to the time that passes;
        # a wait that sleeps would add up to far less.
        def busy(pid):
            with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
                running, waiting, _ = map(int, f.read().split())
            return time.monotonic(), (running + waiting) / 1e9

        p = LINUX.start(["3"], subprocess.PIPE)
        try:
            os.read(p.stdout.fileno(), 64)
            t0, busy0 = busy(p.pid)
            time.sleep(1.5)
            t1, busy1 = busy(p.pid)
            self.assertEqual(p.wait(TIMEOUT), 0)
        finally:
            p.kill()
            p.stdout.close()
            p.stderr.close()
        self.assertGreater(busy1 - busy0, 0.8 * (t1 - t0), "the wait is no busy poll")


class FakeClock(unittest.TestCase):
    places = ("native",)

    def setUp(self):
        need(LINUX.libfaketime())

    def test_a_long_count_on_a_clock_running_100_times_fast(self):
        w = cpu.watch(LINUX, ["600"], env=LINUX.sped_up(100))
        r = w.finished
        self.assertEqual(r.output, display(600))
        self.assertEqual(r.status, 0)
        # A wait for a CPU that spans changes of the fast clock's second
        # sees them as one, and adds a second of its own for each it
        # missed: at most as long as the wait, and one more for a wait
        # that missed any.
        self.assertLess(r.elapsed, 600 / 100 + 2 + 2 * w.waited)

    def test_a_clock_step_back_or_forward_ends_the_wait_at_once(self):
        arrived, stepped = clock_steps(self)
        # without the steps, 3 and 1 would come 0.75 s after them
        self.assertLess(arrived[3] - stepped[3], 0.5, "a step back ends the wait")
        self.assertLess(arrived[1] - stepped[1], 0.5, "a step forward ends the wait")


def clock_steps(test):
    """A run of 4 whose clock goes back an hour a quarter second after 4
    shows, and forward again after 2: when each value came, and when the
    step before 3 and 1 was made, by the monotonic clock."""
    with tempfile.TemporaryDirectory() as scratch:
        offset = os.path.join(scratch, "offset")

        def set_clock(text):
            with open(offset + ".new", "w") as f:
                f.write(text + "\n")
            os.replace(offset + ".new", offset)

        set_clock("+0")
        # Only the calendar clock steps: a wait on a monotonic clock
        # would miss every step.
        env = dict(os.environ, LD_PRELOAD=LINUX.libfaketime(), FAKETIME_NO_CACHE="1",
                   FAKETIME_TIMESTAMP_FILE=offset, FAKETIME_DONT_FAKE_MONOTONIC="1")
        env.pop("FAKETIME", None)
        p = LINUX.start(["4"], subprocess.PIPE, env=env)
        out = p.stdout.fileno()
        seen, arrived, stepped = b"", {}, {}
        # long after the countdown took its next mark, long before the next
        # change of second
        for count, step in ((4, "-3600"), (3, None), (2, "+0"), (1, None)):
            while not seen.rstrip(b"\n").endswith(b"%8d" % count):
                data = os.read(out, 64)
                test.assertTrue(data, "ended before %d" % count)
                seen += data
            arrived[count] = time.monotonic()
            if step:
                time.sleep(0.25)
                set_clock(step)
                stepped[count - 1] = time.monotonic()
        seen += b"".join(c for _, c in read_timed(out))
        test.assertEqual(p.wait(TIMEOUT), 0)
        p.stdout.close()
        p.stderr.close()
    test.assertEqual(seen, display(4))
    return arrived, stepped


class Year2038(unittest.TestCase):
    def test_a_run_goes_on_past_the_end_of_32_bit_time(self):
        # A 32-bit time_t ends at 2^31 - 1 seconds, 2038-01-19 03:14:07
        # UTC: the clock starts at 03:14:06.5, so that 3 shows at 03:14:07,
        # 2 at 03:14:08 and 1 at 03:14:09.  Started just after the real
        # clock's change of second, each value then comes half a second off
        # the real clock's changes: only the fake clock can have shown it.
        if not dynamically_linked(LINUX.executable):
            self.skipTest("a static executable takes no preload")
        need(LINUX.fake_clock_library())
        env = dict(os.environ, **LINUX.fake_clock(start="%d.5" % (2**31 - 2)))
        time.sleep((1.05 - time.time() % 1.0) % 1.0)
        began = time.time()
        # a clock that stops at 2038 would hang the run
        r = LINUX.on_pipe(["3"], env=env, timeout=10)
        self.assertEqual(r.output, display(3))
        self.assertEqual(r.status, 0)
        self.assertEqual(r.stderr, b"")
        self.assertGreater(r.elapsed, 2)
        self.assertLess(r.elapsed, 3)
        arrived = [t - began for t, _ in updates_with_times(r.chunks)]
        for k, t in enumerate(arrived):
            # the real clock's change would come at k + 0.95
            self.assertGreater(t, k + 0.5, "value %d came before its fake second" % (3 - k))
            self.assertLess(t, k + 0.8, "value %d came late" % (3 - k))


def default_sigxfsz():
    """SIGXFSZ as a shell leaves it: it kills the command."""
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def no_sigxfsz():
    """A write past the file size limit then fails with EFBIG, or takes
    only the bytes that fit, rather than killing the command."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


class Failures(behaviours.Failures, unittest.TestCase):
    runner = LINUX

    def test_the_rest_of_a_short_write_is_sent_again(self):
        # The file takes 4 bytes of the second update: the other 5 go out
        # in a write of their own, which fails, and the countdown goes on.
        need("strace", "prlimit", LINUX.fast_clock_library())
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "trace")
            with open(os.path.join(scratch, "out"), "wb") as out:
                # the limit and the fast clock on the command alone
                p = subprocess.run([*strace(log), "prlimit", "--fsize=14:14", "env",
                                    *("%s=%s" % item for item in LINUX.fast_clock(1000).items()),
                                    *LINUX.command, "2"], stdout=out, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                                   preexec_fn=no_sigxfsz)
            calls = output_calls(log)
        self.assertEqual((p.returncode, p.stderr), (1, b""))
        second = pieces(2)[2]
        self.assertEqual(calls, [("write", b"\n", 1), ("write", pieces(2)[1], 9),
                                 ("write", second, 4), ("write", second[4:], -1),
                                 ("write", b"\n", -1)])


class Signals(unittest.TestCase):
    def test_an_interrupt_ends_the_run_keeping_what_was_shown(self):
        p = LINUX.start(["5"], subprocess.PIPE)
        out = p.stdout.fileno()
        seen = b""
        while seen.count(b"\r") < 2:
            seen += os.read(out, 64)
        p.send_signal(signal.SIGINT)
        seen += b"".join(c for _, c in read_timed(out))
        self.assertEqual(p.wait(TIMEOUT), -signal.SIGINT)
        self.assertEqual(seen, b"\n\r       5\r       4")
        self.assertEqual(p.stderr.read(), b"")
        p.stdout.close()
        p.stderr.close()

    def test_a_closed_pipe_ends_the_run_by_sigpipe(self):
        p = LINUX.start(["3"], subprocess.PIPE)
        os.read(p.stdout.fileno(), 1)
        p.stdout.close()
        self.assertEqual(p.wait(TIMEOUT), -signal.SIGPIPE)
        self.assertEqual(p.stderr.read(), b"")
        p.stderr.close()

    def test_with_sigpipe_ignored_a_closed_pipe_gives_status_1(self):
        # as systemd starts its services: the write fails with EPIPE, and
        # the count goes on to its end
        p = LINUX.start(["2"], subprocess.PIPE,
                        preexec_fn=lambda: (default_sigint(), signal.signal(signal.SIGPIPE, signal.SIG_IGN)))
        os.read(p.stdout.fileno(), 1)
        p.stdout.close()
        began = time.monotonic()
        self.assertEqual(p.wait(TIMEOUT), 1)
        self.assertGreater(time.monotonic() - began, 0.5, "ended before the count did")
        self.assertEqual(p.stderr.read(), b"")
        p.stderr.close()

    def test_a_file_past_the_size_limit_ends_the_run_by_sigxfsz(self):
        need("prlimit")
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "out"), "wb") as out:
                p = subprocess.run(["prlimit", "--fsize=10:10", *LINUX.command, "2"],
                                   stdout=out, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                                   preexec_fn=default_sigxfsz)
            self.assertEqual(read(scratch, "out"), display(2)[:10])
        self.assertEqual((p.returncode, p.stderr), (-signal.SIGXFSZ, b""))

    def test_standard_input_is_never_read(self):
        p = LINUX.start(["1"], subprocess.PIPE, stdin=subprocess.PIPE)
        try:
            output = p.stdout.read()
            self.assertEqual(p.wait(5), 0)
        finally:
            p.kill()
            p.stdin.close()
            p.stdout.close()
            p.stderr.close()
        self.assertEqual(output, display(1))


# The names of a sandbox's files that its stand-ins and its countdown
# write: what ran, and the pid of the countdown.
RAN, PID = "ran.log", "countdown.pid"


def libraries(program):
    """The shared libraries that `program` loads, and its loader."""
    p = subprocess.run(["ldd", program], capture_output=True, timeout=TIMEOUT)
    return re.findall(r"(?m)(/\S+) \(0x", p.stdout.decode())


def sandbox(root, lines):
    """An empty root for a shell script of `lines`: sh, tee and the
    command under test as countdown, their libraries, and for every other
    command that a line names (after sudo too, or by a path) a stand-in
    that notes its name and arguments in /ran.log.  Nothing else is there:
    whatever the example's shape, no real reboot or shutdown can run."""
    def put(path, data=None, mode=0o755, copy=None):
        where = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(where), exist_ok=True)
        if copy:
            shutil.copy(copy, where)
        else:
            with open(where, "w") as f:
                f.write(data)
        os.chmod(where, mode)

    for program, path in [(shutil.which("dash") or "/bin/sh", "/bin/sh"),
                          (shutil.which("tee"), "/bin/tee"),
                          (LINUX.executable, "/bin/countdown.real")]:
        put(path, copy=program)
        for library in libraries(program):
            put(library, copy=library)
    put("/bin/countdown", '#!/bin/sh\necho $$ > /%s\nexec /bin/countdown.real "$@"\n' % PID)
    for line in lines:
        for word in texts.commands(line):
            if word not in ("countdown", "tee", "echo"):
                put(word if word.startswith("/") else "/bin/" + word,
                    '#!/bin/sh\necho "%s $*" >> /%s\n' % (word, RAN))
    os.makedirs(os.path.join(root, "proc"))


def run_in_sandbox(lines, interrupt=False):
    """Runs an example's lines as written, in sh, in a sandbox of its
    own (a user, mount and pid namespace, with its own /proc, chrooted to
    the sandbox's root); with `interrupt`, Ctrl-C to its whole process
    group, as a terminal sends it, once a value shows.  (stdout, what ran,
    the files that it left.)"""
    with tempfile.TemporaryDirectory() as root:
        sandbox(root, lines)
        p = subprocess.Popen(["unshare", "--map-root-user", "--mount", "--pid", "--fork",
                              "--mount-proc=/proc", "--root=" + root, "--wd=/",
                              "/bin/sh", "-c", "\n".join(lines)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             env={"PATH": "/bin"}, start_new_session=True,
                             preexec_fn=default_sigint)
        seen = b""
        if interrupt:
            while b"\r" not in seen:
                data = os.read(p.stdout.fileno(), 64)
                if not data:
                    break
                seen += data
            os.killpg(p.pid, signal.SIGINT)
        seen += p.stdout.read()
        p.stdout.close()
        p.wait(TIMEOUT)
        files = {name: read(root, name) for name in os.listdir(root)
                 if os.path.isfile(os.path.join(root, name)) and name != PID}
    return seen, files.pop(RAN, b"").decode(), files


class ManualPage(unittest.TestCase):
    """The manual page as the build makes it: each example of it run as
    written, and its header."""
    places = ("native",)

    @classmethod
    def setUpClass(cls):
        need("groff", "unshare", "ldd")
        cls.page = texts.manual_page()

    def test_each_example_does_what_it_shows(self):
        # what each shows, by its shape: the display, on the terminal or
        # kept in a file; and the commands after the countdown, run when
        # the count runs out and not when Ctrl-C ends it
        found = texts.examples(self.page)
        self.assertTrue(found)
        for lines in found:
            with self.subTest(" / ".join(lines)):
                count = texts.count_of(lines)
                shown, ran, files = run_in_sandbox(lines)
                written = texts.files_written(lines)
                self.assertEqual(sorted(files), sorted(written))
                for name in written:
                    self.assertEqual(files[name], display(count), name)
                if not re.search(r"countdown \d+ *>", "\n".join(lines)):
                    self.assertIn(display(count), shown)
                then = texts.after_count(lines)
                self.assertEqual([r.split(" ")[0] for r in ran.splitlines()], then,
                                 "the count ran out: what comes after it runs")
                if then:
                    shown, ran, _ = run_in_sandbox(lines, interrupt=True)
                    self.assertEqual(ran, "", "interrupted: the next command should not run")
                    self.assertNotIn(display(count), shown)

    def test_the_sandbox_runs_no_command_of_the_machine(self):
        # shapes of an example that would reach a real command anywhere
        # else: each a stand-in, or nothing at all
        shown, ran, _ = run_in_sandbox(
            ["countdown 1; reboot", "sudo reboot", "/sbin/reboot", "systemctl reboot",
             "ls / > /listing", "id -u"])
        self.assertEqual(ran.splitlines(), ["reboot ", "sudo reboot", "/sbin/reboot ",
                                            "systemctl reboot", "ls /", "id -u"])
        self.assertEqual(shown, display(1))

    def test_names_the_command_and_its_version_in_the_footer(self):
        need("man")
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "countdown.1"), "wb") as f:
                f.write(texts.page_source())
            p = subprocess.run(["man", "-l", os.path.join(scratch, "countdown.1")],
                               capture_output=True, timeout=TIMEOUT,
                               env=dict(os.environ, MANWIDTH="80"))
        texts.check_page_header(self, p.stdout.decode(), texts.project_version())


class TextSource(unittest.TestCase):
    """The one source of the texts, man/countdown.roff, which types no
    number but the few that the build cannot know."""
    places = ("native",)
    idle = True

    def test_the_source_types_no_number(self):
        with open(texts.ROFF) as f:
            self.assertEqual(texts.typed_numbers(f.read()), [])

    def test_each_text_states_every_fact_it_is_given(self):
        # each fact marked in place of its value: a statement whose fact
        # was swapped for another one, or typed in words, leaves out a mark
        need("groff", "strip")
        program = shutil.which("true")
        for platform, defines in [
                ("linux", {}),
                ("windows", dict(WINDOWS="6.1", PROCESSOR="x86_64", PROGRAM=program,
                                 STRIP="strip")),
                ("windows", dict(WINDOWS="6.1", PROCESSOR="i686", PROGRAM=program,
                                 STRIP="strip")),
                ("dos", dict(CPU="i386", DOS="2.0", PROGRAM=program, PACKAGE="COUNTDOW.ZIP",
                             INSTALLED="BIN\\COUNTDOW.COM"))]:
            with self.subTest(platform, **defines):
                self.assertEqual(texts.unstated(platform, **defines), [])

    def test_a_typed_number_is_found(self):
        for line in ["a field of 8 characters", ".SH \"EXIT 2\"", ".if \\n[dos] MS-DOS 3.3",
                     "the count \\*[wrap] counts 3", "N\\-2"]:
            with self.subTest(line):
                self.assertEqual(len(texts.typed_numbers(line)), 1)
        self.assertEqual(texts.typed_numbers(".EX\ncountdown 3\n.EE\n\\*[min.count]"), [])


class Terminal(unittest.TestCase):
    """What a person sees: the pane of a terminal, as tmux holds it."""
    places = ("native",)


    def setUp(self):
        need("tmux")
        self.tmux = ["tmux", "-L", "countdown-test-%d" % os.getpid(), "-f", "/dev/null"]

    def tearDown(self):
        subprocess.run(self.tmux + ["kill-server"], stderr=subprocess.DEVNULL)

    def pane(self):
        lines = subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True,
                               check=True).stdout.decode().split("\n")
        return [line.rstrip("\n") for line in lines]

    def test_one_line_rewritten_in_place(self):
        script = '"$@" 3; tmux wait-for -S countdown-done; exec sleep %d' % TIMEOUT
        subprocess.run(self.tmux + ["new-session", "-d", "-x", "40", "-y", "8",
                                    "sh", "-c", script, "sh", *LINUX.command], check=True)
        shown = []
        deadline = time.monotonic() + 3.5
        while time.monotonic() < deadline:
            lines = self.pane()
            others = [l for i, l in enumerate(lines) if i != 1 and l.strip()]
            self.assertEqual(others, [], "only the second line is ever written")
            if lines[1].strip() and (not shown or shown[-1] != lines[1]):
                shown.append(lines[1])
            if shown and shown[-1] == "       1":
                break
            time.sleep(0.05)
        subprocess.run(self.tmux + ["wait-for", "countdown-done"], check=True,
                       timeout=TIMEOUT)
        self.assertEqual(shown[-1], "       1")
        self.assertEqual(shown, ["       3", "       2", "       1"][-len(shown):])
        lines = self.pane()
        self.assertEqual(lines[1], "       1")
        self.assertEqual([l for i, l in enumerate(lines) if i != 1 and l.strip()], [])
        cursor = subprocess.run(self.tmux + ["display", "-p", "#{cursor_x},#{cursor_y}"],
                                capture_output=True, check=True).stdout.decode().strip()
        self.assertEqual(cursor, "0,2")


if __name__ == "__main__":
    unittest.main()
