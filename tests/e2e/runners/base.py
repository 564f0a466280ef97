"""What every runner shares: the cases and what they give, and a command
run as a process of this machine."""

import concurrent.futures
import dataclasses
import os
import resource
import signal
import subprocess
import tempfile
import time

import cases
from common import TIMEOUT, read_timed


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


@dataclasses.dataclass
class Case:
    """One run: the arguments, the kind of stdout, and the environment
    (None: the tests' own) and wrapper it runs with."""

    args: list
    stdout: object = "pipe"
    env: dict = None
    wrapper: list = ()
    timeout: float = TIMEOUT

    def __post_init__(self):
        if not isinstance(self.args, Script):
            self.args = list(self.args)
        self.wrapper = list(self.wrapper)

    @property
    def full(self):
        """The files of a Script's folder that lie on a full disk."""
        return self.args.full if isinstance(self.args, Script) else []

    @property
    def keep(self):
        """The files that a Script writes, to be read back."""
        return self.args.keep if isinstance(self.args, Script) else []

    @property
    def files(self):
        """The files put in a Script's folder before it runs, by name."""
        return self.args.files if isinstance(self.args, Script) else {}


@dataclasses.dataclass
class Finished:
    """How a run ended: its status, the bytes it left on its stdout (None
    where nothing can be read back), its stderr, each chunk as it came,
    with its calendar time, and the seconds it took; `files`, those that a
    Script kept, by name (None for one it did not write)."""

    status: int
    output: bytes
    stderr: bytes = b""
    chunks: list = dataclasses.field(default_factory=list)
    elapsed: float = None
    files: dict = dataclasses.field(default_factory=dict)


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



def write_batch(folder, name, lines):
    """A batch file of `lines` in `folder`, in DOS's text, that echoes no
    line it runs."""
    with open(os.path.join(folder, name), "wb") as f:
        f.write("".join(line + "\r\n" for line in ["@echo off", *lines]).encode())


def command_tail(args):
    """The command tail of a case's arguments, for COUNTDOW.COM, which
    splits it itself."""
    if len(args) == 1 and isinstance(args[0], Tail):
        return str(args[0])
    return cases.dos_tail(args)


def read_file(folder, name):
    """The bytes of a file in `folder`, or None when there is none."""
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None

