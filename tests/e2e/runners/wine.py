"""A Windows build under Wine; the command lines typed into cmd.exe."""

import atexit
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import cases
from common import TIMEOUT
from platforms import of_kind

from .base import Finished, Runner, Script, read_file, typed, write_batch

# the tests' own calendar clock, built once for every Linux process that
# a run under Wine passes through, in the folder that preloads it
_fake_clock = []
# what starts Wine's services in the prefix, and whether it has run here
WINE_START = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "windows",
                          "wine-start")
_started = []
# What Wine writes in place of the program's output when it could not
# start the program: now and then, in about one run of the Windows groups
# in fifteen here, loaded or not.  The program never ran.
NOT_STARTED = (b"Application could not be started, or no application associated with the "
               b"specified file.")


def until_started(run, unstarted=lambda r: (r.output or b"").startswith(NOT_STARTED)):
    """What run() gives, made again up to twice where Wine did not start
    the program at all (`unstarted` of it; by default, NOT_STARTED in its
    output): a fault of Wine's, which would otherwise fail whichever check
    the run was for.  Each time is told on stderr."""
    r = run()
    for _ in range(2):
        if not unstarted(r):
            break
        print("Wine did not start the program: once more", file=sys.stderr)
        r = run()
    return r


def fake_clock_folder():
    """A folder that holds the tests' own calendar clock (../../fake_clock.cpp)
    as lib/MULTIARCH/fake_clock.so, for the x86_64 and i386 processes that
    Wine runs a program in: the launcher script's shell, the 32-bit loader,
    and the 64-bit one that it hands a 64-bit program to.  The dynamic
    loader's $LIB picks each one's own, where a single path would load in
    one of them and be refused, with a message, by the others."""
    if not _fake_clock:
        folder = tempfile.mkdtemp()
        atexit.register(shutil.rmtree, folder, True)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "fake_clock.cpp")
        for p in of_kind("deb"):
            if p.multiarch not in ("x86_64-linux-gnu", "i386-linux-gnu"):
                continue
            library = os.path.join(folder, "lib", p.multiarch, "fake_clock.so")
            os.makedirs(os.path.dirname(library))
            subprocess.run([p.compiler, "-shared", "-fPIC", "-O2", "-fno-exceptions",
                            "-fno-rtti", "-Wl,--as-needed", "-o", library, source],
                           check=True, timeout=TIMEOUT)
        _fake_clock.append(folder)
    return _fake_clock[0]


class Wine(Runner):
    """countdown.exe under Wine, 64-bit or 32-bit, by its file: through files
    and pipes only, as on a pseudo-terminal Wine's console adds escape
    sequences of its own.  Wine hands it the Linux stdout: a full disk is
    Z:\\dev\\full."""

    newline = "\r\n"
    # runs that end at once, started side by side (behaviours.run_arguments):
    # most of such a run is Wine's own start
    apart = 4

    def __init__(self, executable, wine=("wine",)):
        super().__init__(executable, wine)
        self.wine = list(wine)

    @classmethod
    def from_environment(cls):
        return cls(os.environ.get("COUNTDOWN", ""),
                   shlex.split(os.environ.get("COUNTDOWN_RUNNER", "wine")))

    def arguments(self):
        """The shared table's argument cases, and the environment they run
        with: on a clock 100 times fast, where a count above 12 would
        still take long; as text, as a command line is; and a Windows
        command line holds at most 32767 characters.  With them, the UTF-16
        rows, whose look-alikes of digits Windows's ANSI copy of the
        command line would turn into digits."""
        return cases.arguments(most=12, text=True, wide=True, length=1000), self.fast()

    def fast(self):
        """The environment of the runs that time nothing (behaviours)."""
        return self.sped_up(100)

    def sped_up(self, factor):
        """The environment with the calendar clock of the program's Wine
        process `factor` times fast: the tests' own clock, preloaded into
        that process alone.  Wine's server and its background services,
        which the first program of a prefix starts, are started first
        without it (../../windows/wine-start, as the tests' fixture does):
        started with it, they would keep it, and their waits, timed on the
        fast clock, last many times as long as they should."""
        folder = fake_clock_folder()
        if not _started:
            subprocess.run(["sh", WINE_START], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=5 * TIMEOUT)
            _started.append(True)
        return dict(os.environ, LD_PRELOAD=os.path.join(folder, "$LIB", "fake_clock.so"),
                    FAKE_CLOCK_RATE=str(factor))

    @staticmethod
    def left_out():
        """The rows of the shared tables that Wine does not run, by
        reason."""
        return dict([cases.DOS_ALONE, (
            "counts above 12: long even on a clock 100 times fast",
            lambda row: cases.of_kind(row, "RULE", "ARGV", "WIDE") and row.count > 12), (
            "bytes beyond ASCII: a Windows command line is text", cases.beyond_ascii), (
            "beyond a Windows command line's 32767 characters",
            lambda row: cases.longer_than(row, 32767)), (
            "a file that takes some bytes only: a Linux process's size limit",
            lambda row: cases.of_kind(row, "limit")), (
            "a handle for reading only: LAUNCH.COM's, under DOS",
            lambda row: cases.of_kind(row, "read-only"))])

    def run(self, cases):
        """The cases one after the other; those typed into cmd.exe, in one
        session of it after the others."""
        typed_in = [case for case in cases if typed(case.args)]
        done = dict(zip(map(id, typed_in), self.run_typed(typed_in) if typed_in else []))
        return [done.get(id(case)) or self.run_one(case) for case in cases]

    def run_one(self, case):
        return until_started(lambda: Runner.run_one(self, case))

    def run_typed(self, batch):
        """Command lines and scripts typed into one cmd.exe, one after the
        other, each in a batch file called with its output on a file, in a
        folder of its own that holds countdown.exe, with the environment
        that the cases share.  (cmd.exe's own status is not the ERRORLEVEL
        under Wine: the ERRORLEVEL goes to a file.)"""
        (env,) = {id(case.env): case.env for case in batch}.values()
        with tempfile.TemporaryDirectory() as folder:
            lines = []
            for i, case in enumerate(batch):
                if case.stdout != "file":
                    raise ValueError("Wine types no command with its output on %s" % case.stdout)
                own = os.path.join(folder, "C%d" % i)
                os.mkdir(own)
                shutil.copy(self.executable, own)
                for name in case.full:
                    os.symlink("/dev/full", os.path.join(own, name))
                for name, data in case.files.items():
                    with open(os.path.join(own, name), "wb") as f:
                        f.write(data)
                write_batch(own, "TYPED.BAT", case.args if isinstance(case.args, Script)
                            else ["countdown" + case.args[0]])
                # the script may change folders: back to its own after it
                # (and a "1>" after echo would redirect)
                lines += ['cd /d "%%~dp0C%d"' % i, 'call TYPED.BAT > "%%~dp0C%d\\OUT.TXT"' % i,
                          '> "%%~dp0C%d\\STATUS.TXT" echo %%ERRORLEVEL%%' % i]
            write_batch(folder, "RUN.BAT", lines)
            p = subprocess.run([*self.wine, "cmd", "/c", "RUN.BAT"], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=sum(case.timeout for case in batch))
            results = []
            for i, case in enumerate(batch):
                own = os.path.join(folder, "C%d" % i)
                status = read_file(own, "STATUS.TXT")
                results.append(Finished(int(status) if status else None,
                                        read_file(own, "OUT.TXT"), p.stderr, [], None,
                                        {name: read_file(own, name)
                                         for name in case.keep}))
            return results

