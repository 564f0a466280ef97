"""Each place where the tests run the command, behind one interface: a
runner takes the executable it runs, runs a batch of cases, and gives for
each its status, its bytes and when they came; and it says what it can do.

    runner.run([Case(["2"], "pipe"), ...])  -> [Finished, ...]
    runner.can                               -> {"terminal", "signals", ...}
    runner.newline                           -> "\\n" or "\\r\\n"

What a runner can do, by name:
    terminal    a pseudo-terminal as stdout
    signals     SIGINT, SIGPIPE
    ctrl-c      a console's Ctrl-C (FreeDOS: from the keyboard, during a run)
    preload     a preloaded clock: libfaketime or the tests' own
    real-time   real time only: every run takes its seconds
The kinds of stdout: "file", "pipe", "terminal"; and those where writing
fails (cases.FAILURES): "full" (a full disk), "closed" (no stdout at all),
("limit", N) (a file that takes N bytes), "read-only" (a handle opened for
reading only).  FreeDOS adds "console" (the console on the serial port,
each byte with the time it came), "screen" (the console on the text
screen), ("room", N) (a disk with N bytes free) and ("add", i) (added to
the file of case i of the batch).  A runner's `stdouts` names the kinds
it takes ("limit" for every ("limit", N)): see takes().

The arguments of a case are a list of arguments; or, where the command
is typed into the platform's own shell (cmd.exe, a DOS batch file), a
Tail, the command line as typed after the command's name, or a Script,
lines typed in place of the command."""

import atexit
import concurrent.futures
import json
import os
import re
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import zipfile

import cases
from common import TIMEOUT, dynamically_linked, elf_header, multiarch, need, read_timed


class Tail(str):
    """A command tail as it is typed after the command's name, for a case's
    arguments: [Tail(" 5")] is "countdown 5" typed into the shell."""


class Script(list):
    """Lines typed into the platform's shell in place of the command, for
    a case's arguments; what they write on the console is the case's
    output, and their status the last ERRORLEVEL.  `full`: the names of
    files of the folder where they run that lie on a full disk; `keep`:
    the names of files that they write, read back into the Finished's
    `files`; `files`, files (a name to its bytes) put in that folder
    first, such as stand-ins for the commands that the lines run."""

    def __init__(self, lines, full=(), keep=(), files=None):
        super().__init__(lines)
        self.full, self.keep, self.files = list(full), list(keep), dict(files or {})


def typed(args):
    """Whether a case's arguments are typed into the platform's shell."""
    return isinstance(args, Script) or (len(args) == 1 and isinstance(args[0], Tail))


class Case:
    """One run: the arguments, the kind of stdout, and the environment
    (None: the tests' own) and wrapper it runs with."""

    def __init__(self, args, stdout="pipe", env=None, wrapper=(), timeout=TIMEOUT):
        self.args = args if isinstance(args, Script) else list(args)
        self.stdout, self.env = stdout, env
        self.wrapper, self.timeout = list(wrapper), timeout


class Finished:
    """How a run ended: its status, the bytes it left on its stdout (None
    where nothing can be read back), its stderr, each chunk as it came,
    with its calendar time, and the seconds it took; `files`, those that a
    Script kept, by name (None for one it did not write)."""

    def __init__(self, status, output, stderr=b"", chunks=(), elapsed=None, files=None):
        self.status, self.output, self.stderr = status, output, stderr
        self.chunks, self.elapsed = list(chunks), elapsed
        self.files = files or {}


def takes(runner, stdout):
    """Whether `runner` can run a case on `stdout`."""
    return (stdout[0] if isinstance(stdout, tuple) else stdout) in runner.stdouts


def side_by_side(runner, batches):
    """Runs each batch of cases with `runner`, all at once: for the texts'
    runs, which take real time and time nothing."""
    with concurrent.futures.ThreadPoolExecutor(max(len(batches), 1)) as pool:
        return list(pool.map(runner.run, batches))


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
        self.stdouts = ("file", "pipe", "terminal", "full", "closed", "limit")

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

    def run(self, cases):
        """The cases one after the other; those typed into cmd.exe, in one
        session of it after the others."""
        typed_in = [case for case in cases if typed(case.args)]
        done = dict(zip(map(id, typed_in), self.run_typed(typed_in) if typed_in else []))
        return [done.get(id(case)) or self.run_one(case) for case in cases]

    def run_typed(self, batch):
        """Command lines and scripts typed into one cmd.exe, one after the
        other, each in a batch file called with its output on a file, in a
        folder of its own that holds countdown.exe.  (cmd.exe's own status
        is not the ERRORLEVEL under Wine: the ERRORLEVEL goes to a file.)"""
        with tempfile.TemporaryDirectory() as folder:
            lines = []
            for i, case in enumerate(batch):
                if case.stdout != "file":
                    raise ValueError("Wine types no command with its output on %s" % case.stdout)
                own = os.path.join(folder, "C%d" % i)
                os.mkdir(own)
                shutil.copy(self.executable, own)
                for name in getattr(case.args, "full", ()):
                    os.symlink("/dev/full", os.path.join(own, name))
                for name, data in getattr(case.args, "files", {}).items():
                    with open(os.path.join(own, name), "wb") as f:
                        f.write(data)
                write_batch(own, "TYPED.BAT", case.args if isinstance(case.args, Script)
                            else ["countdown" + case.args[0]])
                # the script may change folders: back to its own after it
                # (and a "1>" after echo would redirect)
                lines += ['cd /d "%%~dp0C%d"' % i, 'call TYPED.BAT > "%%~dp0C%d\\OUT.TXT"' % i,
                          '> "%%~dp0C%d\\STATUS.TXT" echo %%ERRORLEVEL%%' % i]
            write_batch(folder, "RUN.BAT", lines)
            p = subprocess.run([*self.wine, "cmd", "/c", "RUN.BAT"], cwd=folder,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=sum(case.timeout for case in batch))
            results = []
            for i, case in enumerate(batch):
                own = os.path.join(folder, "C%d" % i)
                status = read_file(own, "STATUS.TXT")
                results.append(Finished(int(status) if status else None,
                                        read_file(own, "OUT.TXT"), p.stderr, [], None,
                                        {name: read_file(own, name)
                                         for name in getattr(case.args, "keep", ())}))
            return results


def write_batch(folder, name, lines):
    """A batch file of `lines` in `folder`, in DOS's text, that echoes no
    line it runs."""
    with open(os.path.join(folder, name), "wb") as f:
        f.write("".join(line + "\r\n" for line in ["@echo off", *lines]).encode())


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
    opens for reading only, and LAUNCH.COM runs "COUNTDOW 2" alone.  A
    Script runs in a folder of its own that holds COUNTDOW.COM, each of its
    lines that redirects nothing with its output added to a file: DOS
    redirects no batch file as a whole.  DOSBox passes no Ctrl-C to a
    program, and gives no times of its runs."""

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
        command tail, or as its Script."""
        with tempfile.TemporaryDirectory() as drive:
            shutil.copy(self.com, drive)
            if self.launch:
                shutil.copy(self.launch, drive)
            lines = ["echo x>RO.TXT"]
            for i, case in enumerate(batch):
                script = isinstance(case.args, Script)
                if script and case.stdout == "file":
                    own = os.path.join(drive, "C%d" % i)
                    os.mkdir(own)
                    shutil.copy(self.com, own)
                    for file in case.args.full:
                        os.symlink("/dev/full", os.path.join(own, file))
                    lines += ["cd C%d" % i, *(line if ">" in line else
                                              "%s >> C:\\A%d.TXT" % (line, i) for line in case.args)]
                elif case.stdout == "file":
                    lines += ["%s%s > A%d.TXT" % (name, command_tail(case.args), i)]
                elif case.stdout in ("closed", "read-only") and case.args == ["2"]:
                    lines += ["LAUNCH %s A%d.ST" % (case.stdout[0], i)]
                else:
                    raise ValueError("DOSBox cannot run %s on %s" % (case.args, case.stdout))
                if case.stdout == "file":
                    lines += ["if errorlevel %d echo x>C:\\A%dS%d.ST" % (n, i, n)
                              for n in range(4)]
                    if script:
                        lines.append("cd \\")
            dosbox(drive, lines)
            results = []
            for i, case in enumerate(batch):
                status = read_file(drive, "A%d.ST" % i)
                if case.stdout == "file":
                    # the highest of 0 to 3 that if errorlevel held for: DOSBox
                    # makes the file of a redirection even where if does not
                    # hold, so each has its own
                    held = [n for n in range(4) if read_file(drive, "A%dS%d.ST" % (i, n))]
                    own = os.path.join(drive, "C%d" % i)
                    results.append(Finished(max(held) if held else None,
                                            read_file(drive, "A%d.TXT" % i), files={
                                                file: read_file(own, file)
                                                for file in getattr(case.args, "keep", ())}))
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


def mtools(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True,
                          timeout=TIMEOUT).stdout


class DosCase(Case):
    """A case of FreeDOS's own: with `clock`, DOS's clock set to it with
    TIME just before the case begins ("": left as it is); `before`, batch
    lines run before that; `during(boot, marker)`, called once the case
    has begun, what it gives kept as the Finished's `seen`."""

    def __init__(self, args, stdout="console", clock=None, before=(), during=None,
                 timeout=TIMEOUT):
        super().__init__(args, stdout, timeout=timeout)
        self.clock, self.before, self.during = clock, list(before), during


# A case's bytes on COM1, between "@@ NAME" and "@@ NAME ERRORLEVEL"; echoed
# to COM1 by redirection, a marker ends in a space.
MARKED = rb"@@ %s ?\r\n(.*?)@@ %s (\d+) ?\r\n"


class FreeDos:
    """COUNTDOW.COM of the FreeDOS package `package` (COUNTDOW.ZIP), in
    A:\\BIN on the PATH as FreeDOS installs it, on a copy of the boot floppy
    `image` booted under qemu-system-i386: a whole batch in one boot, from
    AUTOEXEC.BAT, each case between two markers echoed to COM1, whose bytes
    the host reads with the time each came.  A case without a clock of its
    own runs after TIME sets DOS's clock to `clock`.  A full disk, or one
    with some room, is a 360 KB floppy in B:.  Ctrl-C and Ctrl-Break come
    from the keyboard, through qemu's monitor, by a DosCase's `during`.
    A case run before by this runner is given again as it ended: the
    tests that share a boot ask for their cases first, all at once."""

    newline = "\r\n"
    can = frozenset({"ctrl-c", "real-time"})
    stdouts = ("file", "console", "screen", "full", "room")
    # 354 clusters of 1 KB
    FLOPPY_B = 354 * 1024

    def __init__(self, package, image, clock=None):
        self.package, self.image, self.clock = package, image, clock
        self.done = {}

    def arguments(self):
        """The shared table's cases as command tails of a batch line, which
        keeps every control character but CR and LF; in real time, the
        short counts."""
        return [([Tail(tail)], count) for tail, count in
                cases.tails(lambda c: c not in "\r\n")], None

    @staticmethod
    def key(case):
        if isinstance(case, DosCase):
            return None
        return tuple(case.args), case.stdout

    def run(self, batch, files=None):
        """Runs the cases of `batch` in one boot, those not run before;
        `files`, batch files by name, each a list of lines, beside
        AUTOEXEC.BAT."""
        todo = [case for case in batch if self.key(case) not in self.done or not self.key(case)]
        ran = {}
        if todo:
            for case, finished in zip(todo, self.boot(todo, files or {})):
                ran[id(case)] = finished
                if self.key(case):
                    self.done[self.key(case)] = finished
        return [ran[id(case)] if id(case) in ran else self.done[self.key(case)]
                for case in batch]

    def boot(self, batch, files):
        with tempfile.TemporaryDirectory() as folder:
            with zipfile.ZipFile(self.package) as z:
                program = z.read("BIN/COUNTDOW.COM")
            console = any(case.stdout == "console" for case in batch)
            echo = "" if console else " > COM1"
            drive_b = None
            rooms = [case.stdout[1] for case in batch if isinstance(case.stdout, tuple)
                     and case.stdout[0] == "room"]
            if rooms or any(case.stdout == "full" for case in batch):
                if len(rooms) > 1:
                    raise ValueError("FreeDOS: one case with room on B: in a boot")
                drive_b = os.path.join(folder, "b.img")
                mtools("mformat", "-C", "-i", drive_b, "-f", "360", "::")
                # a file that takes every cluster, and leaves the room
                # asked for free in its last
                mtools("mcopy", "-i", drive_b, "-", "::ROOM.TXT",
                       data=b"x" * (self.FLOPPY_B - (rooms[0] if rooms else 0)))
            lines = ["CTTY COM1"] if console else []
            for i, case in enumerate(batch):
                clock = getattr(case, "clock", None)
                clock = self.clock if clock is None else clock
                lines += [*getattr(case, "before", ()), *(["TIME " + clock] if clock else []),
                          "ECHO @@ C%d%s" % (i, echo), *self.command(i, case),
                          "ECHO @@ C%d %%ERRORLEVEL%%%s" % (i, echo)]
            boot = Boot(folder, self.image, program, lines, drive_b, files)
            seen = {}
            try:
                for i, case in enumerate(batch):
                    begun = boot.wait_for(rb"@@ C%d ?\r\n" % i)
                    if begun and getattr(case, "during", None):
                        seen[i] = case.during(boot, begun)
                    boot.wait_for(rb"@@ C%d \d+ ?\r\n" % i, case.timeout)
            finally:
                boot.close()
            with boot.arrived:
                data, times = bytes(boot.data), list(boot.times)
            results = []
            for i, case in enumerate(batch):
                m = re.search(MARKED % (b"C%d" % i, b"C%d" % i), data, re.S)
                if m is None:
                    m = re.search(rb"@@ C%d ?\r\n(.*)()" % i, data, re.S)
                status = int(m.group(2)) if m and m.group(2) else None
                said = m.group(1) if m else None
                marked = times[m.start(1) - 1] if m else None
                arrived = times[m.start(1):m.end(1)] if m else []
                chunks = []
                for t, byte in zip(arrived, said or b""):
                    if chunks and chunks[-1][0] == t:
                        chunks[-1][1].append(byte)
                    else:
                        chunks.append((t, bytearray([byte])))
                chunks = [(t, bytes(c)) for t, c in chunks]
                ended = times[m.end(1)] if m and m.group(2) else None
                output = self.output(boot, i, case, said, drive_b)
                finished = Finished(status, output, b"", chunks,
                                    ended - marked if ended and marked else None)
                finished.console, finished.marked = said, marked
                finished.times, finished.seen = arrived, seen.get(i, {})
                finished.files = {name: boot.read(name)
                                  for name in getattr(case.args, "keep", ())}
                results.append(finished)
            return results

    @staticmethod
    def command(i, case):
        if isinstance(case.args, Script):
            return list(case.args)
        # the redirection first: an unclosed quote of the tail would take
        # it in
        line = "COUNTDOW" + command_tail(case.args)
        if case.stdout == "file":
            return ["> F%d.TXT %s" % (i, line)]
        if case.stdout == "full":
            return ["> B:\\F%d.TXT %s" % (i, line)]
        if isinstance(case.stdout, tuple) and case.stdout[0] == "add":
            return [">> F%d.TXT %s" % (case.stdout[1], line)]
        if isinstance(case.stdout, tuple) and case.stdout[0] == "room":
            return [">> B:\\ROOM.TXT " + line]
        if case.stdout in ("console", "screen"):
            return [line]
        raise ValueError("FreeDOS cannot run %s on %s" % (case.args, case.stdout))

    def output(self, boot, i, case, said, drive_b):
        """What the case left: on the console, what came on COM1; in a
        file, the file; on B: with some room, what it added to the file
        that filled it (all of that file, were its bytes changed)."""
        if isinstance(case.args, Script) or case.stdout in ("console", "screen"):
            return said
        if case.stdout == "file":
            return boot.read("F%d.TXT" % i)
        if case.stdout == "full":
            return boot.read("F%d.TXT" % i, drive_b)
        if case.stdout[0] == "add":
            return boot.read("F%d.TXT" % case.stdout[1])
        held = boot.read("ROOM.TXT", drive_b)
        fill = b"x" * (self.FLOPPY_B - case.stdout[1])
        return held[len(fill):] if held and held.startswith(fill) else held


class Boot:
    """One boot of a copy of the floppy `image`, with `lines` as
    AUTOEXEC.BAT and `program` as A:\\BIN\\COUNTDOW.COM, on the PATH;
    `drive_b`, the image of a second floppy; `files`, batch files by name,
    each a list of lines, beside AUTOEXEC.BAT.  The host reads COM1 byte by
    byte, with the time each byte came, and reaches the keyboard and the
    text screen through qemu's monitor (QMP)."""

    def __init__(self, folder, image, program, lines, drive_b=None, files=None):
        self.floppy = os.path.join(folder, "a.img")
        shutil.copyfile(image, self.floppy)
        os.chmod(self.floppy, 0o644)
        mtools("mmd", "-i", self.floppy, "::BIN")
        self.put("BIN/COUNTDOW.COM", program)
        self.put("AUTOEXEC.BAT", "".join(line + "\r\n" for line in
                                         ["@ECHO OFF", "PATH A:\\BIN", *lines]).encode())
        for name, batch in (files or {}).items():
            self.put(name, "".join(line + "\r\n" for line in ["@ECHO OFF", *batch]).encode())
        self.data = bytearray()
        self.times = []
        self.gone = False
        self.arrived = threading.Condition()
        # qemu connects to the host's sockets, which listen before it starts:
        # no byte comes before the host reads
        listeners = {}
        for name in ["serial", "qmp"]:
            listeners[name] = socket.socket(socket.AF_UNIX)
            listeners[name].bind(os.path.join(folder, name))
            listeners[name].listen(1)
            listeners[name].settimeout(TIMEOUT)
        drives = ["-drive", "file=%s,format=raw,if=floppy" % self.floppy]
        if drive_b:
            drives += ["-drive", "file=%s,format=raw,if=floppy,index=1" % drive_b]
        self.log = tempfile.TemporaryFile()
        self.qemu = subprocess.Popen(
            ["qemu-system-i386", "-cpu", "486", "-m", "16", "-display", "none", "-nic", "none",
             "-rtc", "base=utc,clock=host", *drives, "-boot", "a",
             "-serial", "unix:" + listeners["serial"].getsockname(),
             "-qmp", "unix:" + listeners["qmp"].getsockname()],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        try:
            self.serial = listeners["serial"].accept()[0]
            self.monitor = listeners["qmp"].accept()[0]
            self.replies = self.monitor.makefile("rb")
            self.replies.readline()  # the greeting
            self.qmp("qmp_capabilities")
        except (OSError, AssertionError, ValueError) as e:
            self.qemu.kill()
            self.qemu.wait()
            self.log.seek(0)
            raise AssertionError("qemu did not start: %s %s" % (e, self.log.read())) from e
        finally:
            for listener in listeners.values():
                listener.close()
        threading.Thread(target=self.read_serial, daemon=True).start()

    def put(self, name, data):
        mtools("mcopy", "-o", "-i", self.floppy, "-", "::" + name, data=data)

    def read_serial(self):
        while True:
            try:
                chunk = self.serial.recv(4096)
            except OSError:
                chunk = b""
            now = time.time()
            with self.arrived:
                self.data += chunk
                self.times += [now] * len(chunk)
                self.gone = not chunk
                self.arrived.notify_all()
            if not chunk:
                return

    def wait_for(self, pattern, timeout=TIMEOUT):
        """The first match of `pattern` in what came on COM1, once it has
        come; None after `timeout` seconds, or once qemu has gone."""
        deadline = time.monotonic() + timeout
        with self.arrived:
            while True:
                m = re.search(pattern, self.data)
                if m or self.gone:
                    return m
                if not self.arrived.wait(deadline - time.monotonic()):
                    return None

    def qmp(self, command, **arguments):
        self.monitor.sendall(json.dumps({"execute": command, "arguments": arguments}).encode()
                             + b"\n")
        while True:
            reply = json.loads(self.replies.readline() or b"{}")
            if "error" in reply or not reply:
                raise AssertionError("qemu's monitor: %s: %s" % (command, reply))
            if "return" in reply:
                return reply["return"]

    def hmp(self, line):
        return self.qmp("human-monitor-command", **{"command-line": line})

    def key(self, keys):
        """Presses `keys`, as qemu's sendkey names them."""
        self.hmp("sendkey " + keys)

    def screen(self):
        """The 25 lines of the text screen, each without its trailing
        spaces."""
        cells = [int(word, 16) for line in self.hmp("xp /2000hx 0xb8000").splitlines()
                 for word in line.split(":")[1].split()]
        text = bytes(cell & 0xff for cell in cells).decode("cp437")
        return [text[i:i + 80].rstrip() for i in range(0, len(text), 80)]

    def watch(self, until, timeout):
        """Reads the screen again and again until `until(screen)` holds:
        (time, screen) then, or (None, the last screen read) after
        `timeout` seconds."""
        deadline = time.time() + timeout
        while True:
            screen = self.screen()
            now = time.time()
            if until(screen):
                return now, screen
            if now > deadline:
                return None, screen
            time.sleep(0.005)

    def arrival(self, match):
        """When the last byte of a match of wait_for() came."""
        with self.arrived:
            return self.times[match.end() - 1]

    def close(self):
        """Ends qemu, whose floppies can then be read."""
        try:
            self.qmp("quit")
            self.qemu.wait(TIMEOUT)
        except (OSError, AssertionError, ValueError, subprocess.TimeoutExpired):
            self.qemu.kill()
            self.qemu.wait()
        self.serial.close()
        self.replies.close()
        self.monitor.close()
        self.log.close()

    def read(self, name, floppy=None):
        """A file of the first floppy, or of `floppy`, once qemu has ended;
        None when there is none."""
        try:
            return mtools("mcopy", "-i", floppy or self.floppy, "::" + name, "-")
        except subprocess.CalledProcessError:
            return None
