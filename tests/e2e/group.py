"""Runs one group of the end-to-end tests for CTest, as `python -m unittest
-v` would, and holds it to what its registration counts on:

    group.py [--idle] test_MODULE.GROUP

Under COUNTDOWN_REQUIRE_ALL_TOOLS (tests/run, CI) a skipped test fails,
setUpModule's and setUpClass's skips too: there every tool and every
input is meant to be at hand, so a skip is something lost, a floppy
looked for in the wrong place or a build folder not handed over.
Elsewhere a skip prints "skipped '", which CTest reports as Skipped.

With --idle, the group was registered as running no countdown, and so
took none of the machine's CPU slots: it fails if it starts one all the
same, named with the command that did."""

import os
import re
import shlex
import subprocess
import sys
import unittest

# What runs the command under test: its executables, and the machines that
# run nothing else here
COMMAND = re.compile(r"(?:^|[/\s'\"=])(?:countdown(?:\.exe)?|COUNTDOW\.COM)(?=$|[\s'\";&|)])",
                     re.IGNORECASE)
EMULATORS = re.compile(r"dosbox|qemu-system-.*|wine(?:64)?(?:-stable)?")
# What takes a command to run as its arguments, or as a shell's line
WRAPPERS = re.compile(r"(?:qemu-.*|strace|chroot|env|faketime|prlimit|setsid|timeout|tmux|"
                      r"nice|taskset|unshare|sh|bash|dash|python3?|wine.*|script)")


def words(args):
    if isinstance(args, (str, bytes, os.PathLike)):
        text = os.fsdecode(args)
        try:
            return shlex.split(text)
        except ValueError:
            return [text]
    return [os.fsdecode(a) for a in args]


def starts_a_countdown(args):
    """Whether a command line runs the command: named as the program, or
    as what a wrapper or a shell line runs, or under an emulator that only
    ever runs it here."""
    argv = words(args)
    if not argv:
        return False
    program = os.path.basename(argv[0])
    if COMMAND.search("/" + program) or EMULATORS.fullmatch(program):
        return True
    return bool(WRAPPERS.fullmatch(program)) and any(COMMAND.search(a) for a in argv[1:])


started = []


def note_countdowns():
    """Notes each countdown that the group starts, however it starts it:
    every subprocess of the standard library comes through here."""
    execute = subprocess.Popen._execute_child

    def noting(self, args, *rest, **kw):
        if starts_a_countdown(args):
            started.append(words(args))
        return execute(self, args, *rest, **kw)

    subprocess.Popen._execute_child = noting


class Result(unittest.TextTestResult):
    """A skip is a failure where every test is asked for; reported as one,
    it no longer prints the "skipped '" that CTest would take for a skip."""

    strict = bool(os.environ.get("COUNTDOWN_REQUIRE_ALL_TOOLS"))

    def addSkip(self, test, reason):
        if not self.strict:
            return super().addSkip(test, reason)
        error = AssertionError("skipped, where COUNTDOWN_REQUIRE_ALL_TOOLS asks for every "
                               "test to run: %s" % reason)
        self.addFailure(test, (AssertionError, error, None))


def main():
    argv = sys.argv[1:]
    idle = argv[:1] == ["--idle"]
    if idle:
        argv = argv[1:]
        note_countdowns()
    (name,) = argv
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2, resultclass=Result).run(suite)
    if started:
        print("\nFAILED: %s is registered as idle (idle = True: no CPU slot), yet it started "
              "%d countdown(s), the first: %s" % (name, len(started), shlex.join(started[0])),
              file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
