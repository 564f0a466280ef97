"""Each place where the tests run the command, behind one interface: a
runner takes the executable it runs, runs a batch of cases, and gives for
each its status, its bytes and when they came; and it says what it can do.

    runner.run([Case(["2"], "pipe"), ...])  -> [Finished, ...]
    runner.can                               -> {"terminal", "signals", ...}
    runner.newline                           -> "\\n" or "\\r\\n"

What a runner can do, by name:
    terminal    a pseudo-terminal as stdout
    signals     SIGINT, SIGPIPE
    ctrl-c      a console's Ctrl-C
    preload     a preloaded clock: libfaketime or the tests' own
    real-time   real time only: every run takes its seconds
The kinds of stdout: "file", "pipe", "terminal"; and those where writing
fails (cases.FAILURES): "full" (a full disk), "closed" (no stdout at all),
("limit", N) (a file that takes N bytes), "read-only" (a handle opened for
reading only)."""

import atexit
import json
import os
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import cases
from common import TIMEOUT, dynamically_linked, elf_header, multiarch, need, read_timed


class Case:
    """One run: the arguments, the kind of stdout, and the environment
    (None: the tests' own) and wrapper it runs with."""

    def __init__(self, args, stdout="pipe", env=None, wrapper=(), timeout=TIMEOUT):
        self.args, self.stdout, self.env = list(args), stdout, env
        self.wrapper, self.timeout = list(wrapper), timeout


class Finished:
    """How a run ended: its status, the bytes it left on its stdout (None
    where nothing can be read back), its stderr, each chunk as it came,
    with its calendar time, and the seconds it took."""

    def __init__(self, status, output, stderr=b"", chunks=(), elapsed=None):
        self.status, self.output, self.stderr = status, output, stderr
        self.chunks, self.elapsed = list(chunks), elapsed


def default_sigint():
    # A job started in the background may inherit SIGINT ignored.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def file_size_limit(size):
    """Makes a write that would pass `size` bytes fail with EFBIG, or take
    only the bytes that fit, rather than kill the command."""
    def limit():
        default_sigint()
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return limit


class Runner:
    """A command run as a process of this machine, through `prefix` (an
    emulator, a chroot)."""

    newline = "\n"
    can = frozenset()
    stdouts = ("file", "pipe", "full", "closed")

    def __init__(self, executable, prefix=()):
        self.executable = executable
        self.command = [*prefix, executable]

    def start(self, args, stdout, env=None, wrapper=(), stdin=subprocess.DEVNULL,
              preexec_fn=default_sigint, **kw):
        return subprocess.Popen([*wrapper, *self.command, *args], stdout=stdout,
                                stderr=subprocess.PIPE, stdin=stdin, env=env,
                                preexec_fn=preexec_fn, **kw)

    def run(self, cases):
        return [self.run_one(case) for case in cases]

    def run_one(self, case):
        if case.stdout == "pipe":
            return self.run_reading(case, *os.pipe())
        if case.stdout == "terminal":
            return self.run_reading(case, *os.openpty())
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "out")
            if case.stdout == "full":
                path = "/dev/full"
            preexec_fn = default_sigint
            if isinstance(case.stdout, tuple) and case.stdout[0] == "limit":
                preexec_fn = file_size_limit(case.stdout[1])
            argv = [*case.wrapper, *self.command, *case.args]
            if case.stdout == "closed":
                argv = ["sh", "-c", 'exec "$@" >&-', "sh", *argv]
                path = None
            out = open(path, "wb") if path else None
            began = time.monotonic()
            try:
                p = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=case.env,
                                   timeout=case.timeout, preexec_fn=preexec_fn)
            finally:
                if out:
                    out.close()
            elapsed = time.monotonic() - began
            output = None
            if path and path != "/dev/full":
                with open(path, "rb") as f:
                    output = f.read()
            return Finished(p.returncode, output, p.stderr, [], elapsed)

    def run_reading(self, case, reader, writer):
        """Runs with stdout on `writer`, reading `reader` as the output
        arrives; a run still going after its timeout is killed."""
        began = time.monotonic()
        p = self.start(case.args, writer, env=case.env, wrapper=case.wrapper)
        os.close(writer)
        chunks = read_timed(reader, case.timeout)
        os.close(reader)
        try:
            p.wait(max(0, began + case.timeout - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
        stderr = p.stderr.read()
        p.stderr.close()
        status = p.wait(TIMEOUT)
        return Finished(status, b"".join(c for _, c in chunks), stderr, chunks,
                        time.monotonic() - began)

    # one case at a time, as the tests mostly want them
    def on_pipe(self, args, env=None, wrapper=(), timeout=TIMEOUT):
        return self.run_one(Case(args, "pipe", env, wrapper, timeout))

    def on_pty(self, args, env=None, wrapper=()):
        return self.run_one(Case(args, "terminal", env, wrapper))

    def on_file(self, args, env=None, wrapper=()):
        return self.run_one(Case(args, "file", env, wrapper))


_fake_clocks = {}


class Linux(Runner):
    """A Linux build, native or under the qemu-user command `emulator`;
    `build`, its build folder, whose compiler builds the tests' own clock
    for it when the native build has not (`fake_clock`)."""

    def __init__(self, executable, emulator=(), build=None, fake_clock=None):
        super().__init__(executable, emulator)
        self.emulator, self.build, self.fake_clock_built = list(emulator), build, fake_clock
        self.can = frozenset({"signals", "preload", *(() if emulator else ("terminal",))})
        self.stdouts = ("file", "pipe", "terminal", "full", "closed", ("limit", 10),
                        ("limit", 14))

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
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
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


class Wine(Runner):
    """countdown.exe under Wine, 64-bit or 32-bit, by its file: through files
    and pipes only, as on a pseudo-terminal Wine's console adds escape
    sequences of its own.  Wine hands it the Linux stdout: a full disk is
    Z:\\dev\\full."""

    newline = "\r\n"
    can = frozenset({"ctrl-c", "real-time"})

    def __init__(self, executable, wine=("wine",)):
        super().__init__(executable, wine)
        self.wine = list(wine)

    @classmethod
    def from_environment(cls):
        return cls(os.environ.get("COUNTDOWN", ""),
                   shlex.split(os.environ.get("COUNTDOWN_RUNNER", "wine")))

    def arguments(self):
        """The shared table's argument cases: in real time, so only the
        short counts; as text, as a command line is; and a Windows command
        line holds at most 32767 characters."""
        return cases.arguments(most=2, text=True, length=1000), None


class EmptyRoot(Runner):
    """A static executable in a root that holds it alone (and, for another
    machine's, the qemu-user that runs it), with no C library to lean on;
    `path`, where it lies inside.  libfaketime cannot reach a static
    executable: real time only."""

    can = frozenset({"signals", "real-time"})

    def __init__(self, root, qemu=None, path="/countdown"):
        if qemu:
            shutil.copy(qemu, os.path.join(root, os.path.basename(qemu)))
        # Only root may chroot; anyone else, in a user namespace of their own.
        enter = ["chroot"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "chroot"]
        self.runner = [*enter, root, *(["/" + os.path.basename(qemu)] if qemu else [])]
        super().__init__(path, self.runner)

    def arguments(self):
        """The shared table's argument cases: in real time, so only those
        that count 1 at most."""
        return cases.arguments(most=1), None


class Tail(str):
    """A DOS command tail as it is typed, for a case's arguments: the DOS
    runners then take it as it is."""


def command_tail(args):
    """The command tail of a case's arguments, for COUNTDOW.COM, which
    splits it itself."""
    if len(args) == 1 and isinstance(args[0], Tail):
        return str(args[0])
    return cases.dos_tail(args)


class DosBox:
    """COUNTDOW.COM under DOSBox, headless: a whole batch of cases in one
    session, from one batch file, with the folder of the programs as C:.
    Each case's output goes to a file of that drive, and its status to
    another, from the batch file's if errorlevel.  DOSBox reports no full
    disk: writing fails on a handle that LAUNCH.COM (`launch`) closes, or
    opens for reading only, and LAUNCH.COM runs "COUNTDOW 2" alone.  DOSBox
    passes no Ctrl-C to a program, and gives no times of its runs."""

    newline = "\r\n"
    can = frozenset({"real-time"})

    def __init__(self, com, launch=None):
        self.com, self.launch = com, launch
        self.stdouts = ("file", *(("closed", "read-only") if launch else ()))

    def arguments(self):
        """The shared table's cases as command tails of a line of a batch
        file, which cannot hold a CR or a LF; DOSBox drops the other
        control characters but the tab from it, and an unclosed quote would
        take its redirection into the tail (the unit tests have them all).
        In real time: the short counts."""
        return [([Tail(tail)], count) for tail, count in
                cases.tails(lambda c: c == "\t" or " " <= c <= "~")
                if tail.count('"') % 2 == 0], None

    def run(self, batch, name="COUNTDOW"):
        """Runs the cases of `batch` in one session, each as `name` and its
        command tail."""
        with tempfile.TemporaryDirectory() as drive:
            shutil.copy(self.com, drive)
            if self.launch:
                shutil.copy(self.launch, drive)
            lines = ["echo x>RO.TXT"]
            for i, case in enumerate(batch):
                if case.stdout == "file":
                    lines += ["%s%s > A%d.TXT" % (name, command_tail(case.args), i),
                              *("if errorlevel %d echo x>A%dS%d.ST" % (n, i, n) for n in range(4))]
                elif case.stdout in ("closed", "read-only") and case.args == ["2"]:
                    lines += ["LAUNCH %s A%d.ST" % (case.stdout[0], i)]
                else:
                    raise ValueError("DOSBox cannot run %s on %s" % (case.args, case.stdout))
            dosbox(drive, lines)
            results = []
            for i, case in enumerate(batch):
                status = read_file(drive, "A%d.ST" % i)
                if case.stdout == "file":
                    # the highest of 0 to 3 that if errorlevel held for: DOSBox
                    # makes the file of a redirection even where if does not
                    # hold, so each has its own
                    held = [n for n in range(4) if read_file(drive, "A%dS%d.ST" % (i, n))]
                    results.append(Finished(max(held) if held else None,
                                            read_file(drive, "A%d.TXT" % i)))
                else:
                    # LAUNCH.COM: DOS's termination type (0, normal), then the status
                    ending, _, code = (status or b"").partition(b" ")
                    output = read_file(drive, "RO.TXT") if case.stdout == "read-only" else None
                    results.append(Finished(int(code) if ending == b"0" else None,
                                            output and output[len(b"x\r\n"):]))
            return results


def read_file(folder, name):
    """The bytes of a file in `folder`, or None when there is none."""
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def dosbox(drive, lines):
    """Runs the batch file of `lines` in one DOSBox session, with the
    folder `drive` as C:.  A batch file started by -c does not come back
    to the next -c: it ends with exit."""
    with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
        f.write("".join(line + "\r\n" for line in [*lines, "exit"]).encode("latin-1"))
    with tempfile.TemporaryDirectory() as home:  # DOSBox writes its settings there
        env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        p = subprocess.run(["dosbox", "-noconsole", "-c", 'mount c "%s"' % drive, "-c", "c:",
                            "-c", "RUN.BAT"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=2 * TIMEOUT)
    assert p.returncode == 0, p.stdout + p.stderr
