"""COUNTDOW.COM on FreeDOS itself, booted under qemu-system-i386."""

import dataclasses
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import zipfile

import cases
from common import TIMEOUT, need

from .base import Case, Finished, Script, Tail, command_tail


def mtools(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True,
                          timeout=TIMEOUT).stdout


@dataclasses.dataclass
class DosCase(Case):
    """A case of FreeDOS's own: with `clock`, DOS's clock set to it with
    TIME just before the case begins ("": left as it is); `before`, batch
    lines run before that; `during(boot, marker)`, called once the case
    has begun, what it gives kept as the DosFinished's `seen`."""

    stdout: object = "console"
    clock: str = dataclasses.field(default=None, kw_only=True)
    before: list = dataclasses.field(default=(), kw_only=True)
    during: object = dataclasses.field(default=None, kw_only=True)

    def __post_init__(self):
        super().__post_init__()
        self.before = list(self.before)

    @classmethod
    def of(cls, case):
        """`case` as FreeDOS runs it: a shared one on the runner's clock."""
        if isinstance(case, DosCase):
            return case
        return cls(case.args, case.stdout, case.env, case.wrapper, case.timeout)


@dataclasses.dataclass
class DosFinished(Finished):
    """How a run on FreeDOS ended, and what COM1 saw of it: `console`, its
    bytes between the markers; `marked`, when its first marker came;
    `times`, when each of its bytes came; `seen`, what its `during` gave."""

    console: bytes = None
    marked: float = None
    times: list = dataclasses.field(default_factory=list)
    seen: dict = dataclasses.field(default_factory=dict)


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
    tests that share a boot ask for their cases first, all at once.  A
    case whose environment is cases.DOS_FAST runs on DOS's clock `speed`
    times fast, by FASTCLK.COM (`fastclk`), in A:\\BIN too."""

    newline = "\r\n"
    stdouts = ("file", "console", "screen", "full", "room")
    # 354 clusters of 1 KB
    FLOPPY_B = 354 * 1024
    # (at 256 times the timer's interrupts take most of the emulated 486)
    speed = 64

    def __init__(self, package, image, clock=None, fastclk=None):
        self.package, self.image, self.clock, self.fastclk = package, image, clock, fastclk
        self.done = {}

    def arguments(self):
        """The shared table's cases as command tails of a batch line, which
        keeps every control character but CR and LF; on DOS's clock sped
        up, as they time nothing: counts up to 12."""
        need(self.fastclk or "FASTCLK.COM")
        return [dataclasses.replace(p, args=[Tail(p.args)])
                for p in cases.tails(lambda c: c not in "\r\n", most=12)], cases.DOS_FAST

    @staticmethod
    def fast():
        """The environment of the runs that time nothing (behaviours)."""
        return cases.DOS_FAST

    @staticmethod
    def left_out():
        """The rows of the shared tables that FreeDOS does not run, by
        reason."""
        def tail(row):
            return cases.tail_of(row) or ""
        return dict([*cases.DOS_SHELL, (
            "a batch line holds no CR or LF", lambda row: any(c in "\r\n" for c in tail(row))), (
            "a tail typed after the command's name starts with a blank",
            lambda row: tail(row)[:1] not in ("", " ", "\t")), (
            "a file that takes some bytes only: a Linux process's size limit",
            lambda row: cases.of_kind(row, "limit")), (
            "a closed stdout or one for reading only: LAUNCH.COM's, under DOSBox",
            lambda row: cases.of_kind(row, "closed", "read-only"))])

    @staticmethod
    def key(case):
        if isinstance(case, DosCase):
            return None
        return tuple(case.args), case.stdout, tuple(sorted((case.env or {}).items()))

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
        batch = [DosCase.of(case) for case in batch]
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
            rate = "1"
            for i, case in enumerate(batch):
                clock = self.clock if case.clock is None else case.clock
                wanted = str(self.speed) if case.env == cases.DOS_FAST else "1"
                if wanted != rate:
                    lines.append("FASTCLK " + wanted)
                    rate = wanted
                # (on the fast clock a run is short from wherever it starts)
                if rate != "1" and case.clock is None:
                    clock = ""
                lines += [*case.before, *(["TIME " + clock] if clock else []),
                          "ECHO @@ C%d%s" % (i, echo), *self.command(i, case),
                          "ECHO @@ C%d %%ERRORLEVEL%%%s" % (i, echo)]
            helpers = {}
            if self.fastclk:
                with open(self.fastclk, "rb") as f:
                    helpers["FASTCLK.COM"] = f.read()
            boot = Boot(folder, self.image, program, lines, drive_b, files, helpers)
            seen = {}
            try:
                for i, case in enumerate(batch):
                    begun = boot.wait_for(rb"@@ C%d ?\r\n" % i)
                    if begun and case.during:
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
                finished = DosFinished(
                    status, output, b"", chunks, ended - marked if ended and marked else None,
                    {name: boot.read(name) for name in case.keep},
                    console=said, marked=marked, times=arrived, seen=seen.get(i, {}))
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
    each a list of lines, beside AUTOEXEC.BAT; `helpers`, the tests' own
    programs by name, in A:\\BIN beside it.  The host reads COM1 byte by
    byte, with the time each byte came, and reaches the keyboard and the
    text screen through qemu's monitor (QMP)."""

    def __init__(self, folder, image, program, lines, drive_b=None, files=None, helpers=None):
        self.floppy = os.path.join(folder, "a.img")
        shutil.copyfile(image, self.floppy)
        os.chmod(self.floppy, 0o644)
        mtools("mmd", "-i", self.floppy, "::BIN")
        self.put("BIN/COUNTDOW.COM", program)
        for name, data in (helpers or {}).items():
            self.put("BIN/" + name, data)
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
