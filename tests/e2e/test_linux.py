"""End-to-end tests of the built command on Linux."""

import os
import resource
import shlex
import signal
import statistics
import subprocess
import tempfile
import time
import unittest

import behaviours
import cases
import runners
import texts
from common import (TIMEOUT, check_live_updates, display, dynamically_linked, need,
                    output_calls, pieces, read, read_timed, strace, updates_with_times,
                    wait_for_mid_second)
from runners import Case, default_sigint, takes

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
        r = LINUX.on_pipe(["8"], env=dict(os.environ, **LINUX.fake_clock()))
        self.assertEqual(r.output, display(8))
        lateness = check_live_updates(self, r, 8)
        # A clock that sees the new second only at the next timer tick
        # makes each value some milliseconds late.
        self.assertLess(statistics.median(lateness), 0.002, "values come late")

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


class FakeClock(unittest.TestCase):
    places = ("native",)

    def setUp(self):
        need(LINUX.libfaketime())

    def test_a_long_count_on_a_clock_running_100_times_fast(self):
        r = LINUX.on_pipe(["600"], env=LINUX.sped_up(100))
        self.assertEqual(r.output, display(600))
        self.assertEqual(r.status, 0)
        self.assertLess(r.elapsed, 600 / 100 + 2)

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


class ManualPage(unittest.TestCase):
    """What the manual page says, run: read out of the page as man shows
    it."""
    places = ("native",)


    @classmethod
    def setUpClass(cls):
        need("groff")
        cls.page = texts.manual_page()

    def test_each_argument_counts_as_the_page_says(self):
        need(LINUX.fast_clock_library())
        runs, _ = texts.count_runs(self.page, LINUX, lambda tail: Case(
            texts.arguments(tail), "file", LINUX.sped_up(1000)))
        texts.check_counts(self, runs, LINUX.newline)

    def test_each_status_the_page_names_is_the_one_given(self):
        written = LINUX.run([Case(["0"], "file"), Case(["-1"], "pipe")])
        # the ways where nothing can be written at all, for a count of 0
        failed = LINUX.run([Case(["0"], row.stdout) for row in cases.FAILURES
                            if takes(LINUX, row.stdout) and not row.kept])
        given = {"written": [r.status for r in written], "failed": [r.status for r in failed]}
        texts.check_statuses(self, self.page, given)

    # the readers that these tests run on the page
    READ = ["counts", "statuses", "field", "duration", "display", "live", "quiet", "prompt",
            "busy", "clock", "signals", "examples"]

    def test_every_sentence_is_read_or_listed(self):
        texts.check_inventory(self, self.page, self.READ)

    def test_nothing_to_count_ends_at_once_as_the_page_says(self):
        for tail, count in texts.count_claims(self.page):
            if count <= 0:
                with self.subTest(argument=tail):
                    r = LINUX.on_pipe(texts.arguments(tail))
                    self.assertEqual(r.output, b"\n\n")
                    self.assertLess(r.elapsed, 0.5)

    def test_a_run_is_as_long_as_the_page_says_and_shows_what_it_says(self):
        # from half a second after a change of second: a run of 3 takes
        # 2.5 s; three values, for a median that one late wake-up of the
        # reader does not move
        wait_for_mid_second()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        r = LINUX.on_pipe(["3"])
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        self.assertTrue(texts.claims(self.page, "display"))
        self.assertEqual(r.output, display(3))
        self.assertEqual(r.stderr, b"", "a message")
        texts.check_field(self, self.page, r.output)
        texts.check_durations(self, self.page, [(3, r.elapsed)])
        lateness = check_live_updates(self, r, 3)
        texts.check_prompt(self, self.page, lateness)
        texts.check_busy(self, self.page, cpu, r.elapsed)

    def test_a_clock_step_shows_the_next_value_at_once_as_the_page_says(self):
        need(LINUX.libfaketime())
        steps = texts.claims(self.page, "clock")
        self.assertTrue(steps)
        arrived, stepped = clock_steps(self)
        for direction, count in [("back", 3), ("forward", 1)]:
            if any(direction in step for step in steps):
                self.assertLess(arrived[count] - stepped[count], 0.5, direction)

    def test_an_interrupt_or_a_closed_pipe_ends_it_as_the_page_says(self):
        self.assertTrue(texts.claims(self.page, "signals"))
        for name, end, status in [("Ctrl-C", "interrupt", -signal.SIGINT),
                                  ("closed pipe", "close", -signal.SIGPIPE)]:
            with self.subTest(name):
                p = LINUX.start(["3"], subprocess.PIPE)
                seen = os.read(p.stdout.fileno(), 64)
                while seen.count(b"\r") < 1:
                    seen += os.read(p.stdout.fileno(), 64)
                if end == "interrupt":
                    p.send_signal(signal.SIGINT)
                    seen += b"".join(c for _, c in read_timed(p.stdout.fileno()))
                    self.assertEqual(seen, b"\n\r       3", "written after the signal")
                p.stdout.close()
                self.assertEqual(p.wait(TIMEOUT), status)
                self.assertEqual(p.stderr.read(), b"")
                p.stderr.close()

    def run_example(self, lines, count, interrupt=False):
        """Runs an example's lines in sh, in a scratch folder, with `count`
        for its count and the command under test as countdown; its
        follow-up command noted in place of being run; with `interrupt`,
        Ctrl-C to countdown alone once it shows a value.  (stdout, whether
        the follow-up ran, the files left.)"""
        with tempfile.TemporaryDirectory() as scratch:
            os.mkdir(os.path.join(scratch, "bin"))
            wrapper = os.path.join(scratch, "bin", "countdown")
            with open(wrapper, "w") as f:
                f.write('#!/bin/sh\necho $$ > "%s/pid"\nexec %s "$@"\n'
                        % (scratch, shlex.join(LINUX.command)))
            os.chmod(wrapper, 0o755)
            then = texts.follow_up(lines)
            script = texts.example_script(lines, count, {then: "echo ran > ran"} if then else {})
            env = dict(os.environ, PATH=os.path.join(scratch, "bin") + os.pathsep +
                       os.environ["PATH"])
            p = subprocess.Popen(["sh", "-c", "\n".join(script)], cwd=scratch, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 preexec_fn=default_sigint)
            seen = b""
            if interrupt:
                while b"\r" not in seen:
                    data = os.read(p.stdout.fileno(), 64)
                    self.assertTrue(data, "no value shown")
                    seen += data
                with open(os.path.join(scratch, "pid")) as f:
                    os.kill(int(f.read()), signal.SIGINT)
            seen += p.stdout.read()
            p.stdout.close()
            p.wait(TIMEOUT)
            files = {name: read(scratch, name) for name in os.listdir(scratch)
                     if os.path.isfile(os.path.join(scratch, name))}
        return seen, files.pop("ran", None) is not None, files

    def test_each_example_does_what_it_says(self):
        found = texts.examples(self.page)
        self.assertTrue(found)
        for _, description, lines, count in found:
            with self.subTest(description):
                texts.check_example_words(self, description, lines, count)
                kind = texts.example_kind(description)
                if kind == "pause":
                    _, ran, _ = self.run_example(lines, 1)
                    self.assertTrue(ran, "the count ran out: the next command should run")
                    _, ran, _ = self.run_example(lines, 3, interrupt=True)
                    self.assertFalse(ran, "interrupted: the next command should not run")
                elif kind == "log":
                    shown, _, files = self.run_example(lines, 2)
                    self.assertTrue(shown.endswith(display(2)), "not shown")
                    logs = [data for name, data in files.items() if name != "pid"]
                    self.assertEqual(logs, [display(2)])
                else:
                    self.fail("no check for the example: " + description)

    def test_names_the_command_and_its_version_in_the_footer(self):
        need("man")
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "countdown.1"), "wb") as f:
                f.write(texts.page_source())
            p = subprocess.run(["man", "-l", os.path.join(scratch, "countdown.1")],
                               capture_output=True, timeout=TIMEOUT,
                               env=dict(os.environ, MANWIDTH="80"))
        texts.check_page_header(self, p.stdout.decode(), texts.project_version())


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
