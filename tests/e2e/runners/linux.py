"""A Linux build, native or under qemu-user: the clocks that tests
preload into it."""

import atexit
import json
import os
import shlex
import shutil
import subprocess
import tempfile

import cases
from common import TIMEOUT, dynamically_linked, elf_header, multiarch, need

from .base import Runner


_fake_clocks = {}

# how many times fast the clock of the runs that time nothing runs
UNTIMED_RATE = 10


class Linux(Runner):
    """A Linux build, native or under the qemu-user command `emulator`;
    `build`, its build folder, whose compiler builds the tests' own clock
    for it when the native build has not (`fake_clock`)."""

    def __init__(self, executable, emulator=(), build=None, fake_clock=None):
        super().__init__(executable, emulator)
        self.emulator, self.build, self.fake_clock_built = list(emulator), build, fake_clock
        self.stdouts = ("file", "pipe", "terminal", "full", "closed", "limit")
        # runs that count nothing at a time (behaviours.run_arguments):
        # each ends at once, even under qemu-user, whose start is all it
        # costs
        self.apart = 4

    @classmethod
    def from_environment(cls):
        return cls(os.environ.get("COUNTDOWN", ""),
                   shlex.split(os.environ.get("COUNTDOWN_RUNNER", "")),
                   os.environ.get("COUNTDOWN_BUILD"), os.environ.get("COUNTDOWN_FAKE_CLOCK"))

    def arguments(self):
        """The shared table's argument cases, and the environment they run
        with: on a clock 1000 times fast, where a count above 12 would
        still take long."""
        need(self.fast_clock_library())
        return cases.arguments(most=12), self.sped_up(1000)

    def fast(self):
        """The environment of the runs of exact bytes, which time nothing:
        the tests' own clock, as untimed()'s."""
        if not dynamically_linked(self.executable):
            return None
        need(self.fake_clock_library())
        return dict(os.environ, **self.fake_clock(rate=UNTIMED_RATE))

    def untimed(self):
        """What runs the command for the runs that time nothing (statuses,
        and the failures'), and its clock's rate: the tests' own clock, 10
        times fast, where a run of 2 still lasts a tenth of a second, some
        times as long as a command that ended at its first failed write
        takes to start and end, even under qemu-user.  (libfaketime would
        open its shared memory on the descriptor of a closed stdout.)  A
        static executable takes no preload: real time."""
        if not dynamically_linked(self.executable):
            return [], 1
        need(self.fake_clock_library())
        return self.preloaded(rate=UNTIMED_RATE), UNTIMED_RATE

    @staticmethod
    def left_out():
        """The rows of the shared tables that a Linux build does not run,
        by reason."""
        return dict([cases.WINDOWS_ALONE, cases.DOS_ALONE, (
            "counts above 12: long even on a clock 1000 times fast",
            lambda row: cases.of_kind(row, "RULE", "ARGV") and row.count > 12), (
            "a handle for reading only: LAUNCH.COM's, under DOS",
            lambda row: cases.of_kind(row, "read-only"))])

    def libfaketime(self):
        """libfaketime built for this executable: a machine may hold copies
        for several architectures, and only the matching one loads."""
        return "/usr/lib/%s/faketime/libfaketime.so.1" % multiarch(self.executable)

    def fake_clock_library(self):
        """The tests' own calendar clock (../fake_clock.cpp) built for the
        executable: by the native build, or here with the compiler of the
        cross build.  None for a static executable, which takes no
        preload."""
        if not dynamically_linked(self.executable):
            return None
        if self.fake_clock_built:
            return self.fake_clock_built
        if self.build not in _fake_clocks:
            with open(os.path.join(self.build, "compile_commands.json")) as f:
                compiler = shlex.split(json.load(f)[0]["command"])[0]
            scratch = tempfile.mkdtemp()
            atexit.register(shutil.rmtree, scratch, True)
            library = os.path.join(scratch, "fake_clock.so")
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                  "fake_clock.cpp")
            subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-fno-exceptions", "-fno-rtti",
                            "-Wl,--as-needed", "-o", library, source], check=True,
                           timeout=TIMEOUT)
            _fake_clocks[self.build] = library
        return _fake_clocks[self.build]

    def fake_clock(self, start=None, rate=None):
        """The variables that preload the tests' own calendar clock: its
        coarse readings, time() and CLOCK_REALTIME_COARSE, half a second
        behind the precise ones; from `start` (seconds since 1970) at the
        first reading, running `rate` times fast.  Nothing for a static
        executable."""
        library = self.fake_clock_library()
        if library is None:
            return {}
        env = {"LD_PRELOAD": library}
        if start is not None:
            env["FAKE_CLOCK_START"] = str(start)
        if rate is not None:
            env["FAKE_CLOCK_RATE"] = str(rate)
        return env

    def preloaded(self, start=None, rate=None):
        """What runs the command, and it alone, on the tests' own clock
        (fake_clock()): env, since a shell or a tool before the command
        would try to load another machine's library, and complain."""
        return ["env", *("%s=%s" % item for item in self.fake_clock(start, rate).items())]

    def libfaketime_serves(self):
        """Debian 12's libfaketime does not reach the 64-bit clock calls of
        glibc's 32-bit targets (and a static executable takes no
        preload)."""
        return elf_header(self.executable)[4] == 2 or not dynamically_linked(self.executable)

    def fast_clock_library(self):
        """What fast_clock() preloads."""
        return self.libfaketime() if self.libfaketime_serves() else self.fake_clock_library()

    def fast_clock(self, factor=100):
        """The variables that make the calendar clock run `factor` times
        fast: libfaketime's, or on glibc's 32-bit targets the tests' own."""
        if self.libfaketime_serves():
            return {"LD_PRELOAD": self.libfaketime(), "FAKETIME": "+0 x%d" % factor}
        return self.fake_clock(rate=factor)

    def sped_up(self, factor=100):
        """The environment with the calendar clock `factor` times fast."""
        return dict(os.environ, **self.fast_clock(factor))

