"""End-to-end tests of countdown.exe under Wine: the same command, with the
line breaks of the DOS family.  Through files and pipes only: on a
pseudo-terminal Wine's console adds escape sequences of its own."""

import os
import subprocess
import unittest

from common import (ARGUMENTS, COMMAND, COUNTDOWN, check_live_updates, display, need,
                    run_failing, run_on_file, run_on_pipe, wait_for_mid_second)


def setUpModule():
    need("wine")
    if not os.path.isfile(COUNTDOWN):
        need(COUNTDOWN or "countdown.exe (configure with -DCOUNTDOWN_WINDOWS_EXE=...)")


class WindowsOutput(unittest.TestCase):
    def test_exact_bytes_on_a_file_and_a_pipe(self):
        for name, run in [("file", run_on_file), ("pipe", run_on_pipe)]:
            with self.subTest(name):
                r = run(["2"])
                self.assertEqual(r.output, display(2, "\r\n"))
                self.assertEqual(r.status, 0)

    def test_each_argument_counts_as_read(self):
        # real time, so only the short counts; and a Windows command line
        # holds at most 32767 characters
        for args, count in ARGUMENTS:
            if count > 2 or sum(map(len, args)) > 1000:
                continue
            with self.subTest(args=args):
                r = run_on_file(args)
                self.assertEqual(r.output, display(count, "\r\n"))
                self.assertEqual(r.status, 0)

    def test_look_alike_characters_count_as_on_linux(self):
        # Windows's ANSI copy of the command line maps these to ASCII
        # digits, signs and spaces; the command must read what was typed.
        cases = [("\uff11\uff12", 0),    # full-width digits
                 ("1\uff12", 1),
                 ("\u221265535", 0),   # minus sign
                 ("\uff0d65535", 0),   # full-width hyphen-minus
                 ("\uff0b2", 0),       # full-width plus
                 ("\u30002", 0),       # ideographic (full-width) space
                 ("\u20032", 0),       # em space
                 ("\u00a02", 0),       # no-break space
                 ("\u2082", 0),        # subscript two
                 ("\u00b2", 0),        # superscript two
                 ("\u0662", 0),        # Arabic-Indic two
                 ("2\u0661", 2)]
        for argument, count in cases:
            with self.subTest(argument=ascii(argument)):
                r = run_on_file([argument])
                self.assertEqual(r.output, display(count, "\r\n"))
                self.assertEqual(r.status, 0)


class WindowsFailures(unittest.TestCase):
    def test_output_that_cannot_be_written_gives_status_1(self):
        # Wine hands the Windows program the Linux stdout: a full disk
        # (Z:\dev\full), or no stdout at all.
        cases = [("full disk", [*COMMAND, "2"], "/dev/full"),
                 ("closed stdout", ["sh", "-c", 'exec "$@" 2 >&-', "sh", *COMMAND], None)]
        for name, argv, path in cases:
            with self.subTest(name):
                status, stderr, took = run_failing(argv, path)
                self.assertEqual((status, stderr), (1, b""))
                # the countdown went on through both changes of second
                self.assertGreater(took, 0.95)


class WindowsTiming(unittest.TestCase):
    def test_reads_the_precise_calendar_clock(self):
        # Wine's clocks are all precise; on Windows the usual system time
        # moves only at the timer tick, up to 16 ms after the second.
        need("x86_64-w64-mingw32-objdump")
        imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", COUNTDOWN],
                                 capture_output=True, check=True).stdout
        self.assertIn(b" GetSystemTimePreciseAsFileTime\n", imports)
        self.assertNotIn(b" GetSystemTimeAsFileTime\n", imports)

    def test_updates_arrive_live_just_after_each_change_of_second(self):
        wait_for_mid_second()
        r = run_on_pipe(["3"])
        self.assertEqual(r.output, display(3, "\r\n"))
        check_live_updates(self, r, 3)


if __name__ == "__main__":
    unittest.main()
