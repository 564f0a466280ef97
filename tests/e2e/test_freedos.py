"""End-to-end tests of COUNTDOW.COM as the FreeDOS package ships it, on
FreeDOS itself: a copy of a FreeDOS boot floppy booted under
qemu-system-i386 on a 486, the oldest processor qemu offers.  Each class
is one boot, whose AUTOEXEC.BAT runs the cases one after the other, each
between two markers echoed to the first serial port; the host reads that
port byte by byte, with the time each byte came, and reaches the
keyboard and the text screen through qemu's monitor (QMP)."""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

import cases
import texts
from common import TIMEOUT, display, need

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..")
# the DOS build, with its COUNTDOW.ZIP
BUILD = os.environ.get("COUNTDOWN_DOS_BUILD", "")
ZIP = os.path.join(BUILD, "COUNTDOW.ZIP")
# Test data from outside the project, kept out of the repository: a 1.44 MB
# floppy with the FreeDOS kernel (build 2040) and FreeCOM (0.82 pl 3), as
# codercowboy/freedosbootdisks has it (bootdisks/freedos.boot.disk.1.4MB.img).
IMAGE = os.environ.get("COUNTDOWN_FREEDOS_IMAGE") or os.path.normpath(
    os.path.join(REPOSITORY, "../shared/freedos/boot.img"))
IMAGE_SHA256 = "2546c15c6cba5814f7a318b1ef4e24158504d73dd24ba6eb6133ffe87686a056"

TICK = 65536 / 1193182  # seconds: DOS's clock moves with the BIOS tick

# A case's output, between "@@ NAME" and "@@ NAME ERRORLEVEL"; echoed to
# COM1 by redirection, a marker ends in a space.
CASE = re.compile(rb"@@ (\w+) ?\r\n(.*?)@@ \1 (\d+) ?\r\n", re.S)


def setUpModule():
    """Skips, saying where a FreeDOS boot floppy goes, when there is none;
    fails when the one found is not the one these tests know."""
    if not os.path.isfile(IMAGE):
        raise unittest.SkipTest(
            "no FreeDOS boot floppy at %s: these tests boot the 1.44 MB one of FreeDOS "
            "(kernel build 2040, FreeCOM 0.82 pl 3; SHA-256 %s), which stays out of the "
            "repository: at ../shared/freedos/boot.img beside the clone, as CI has it, "
            "or where COUNTDOWN_FREEDOS_IMAGE names" % (IMAGE, IMAGE_SHA256))
    need("qemu-system-i386", "mcopy", "mmd", "mformat")
    if not os.path.isfile(ZIP):
        need(ZIP if BUILD else "COUNTDOW.ZIP (configure with -DCOUNTDOWN_DOS_BUILD=...)")
    with open(IMAGE, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != IMAGE_SHA256:
        raise AssertionError("%s has SHA-256 %s, not the FreeDOS boot floppy's %s"
                             % (IMAGE, digest, IMAGE_SHA256))


def mtools(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True,
                          timeout=TIMEOUT).stdout


class Run:
    """What one case wrote to COM1, with the arrival time of each byte, and
    its ERRORLEVEL; `marked`, when its first marker came."""

    def __init__(self, output, times, status, marked):
        self.output, self.times, self.status, self.marked = output, times, status, marked

    def updates(self):
        """(arrival time of the CR, count) of each update."""
        return [(self.times[m.start()], int(m.group(1)))
                for m in re.finditer(rb"\r( *\d+)", self.output) if len(m.group(1)) == 8]

    def began(self):
        return self.times[0] if self.times else None

    def ended(self):
        return self.times[-2] if self.output.endswith(b"\r\n") else None


class FreeDos:
    """One boot of a copy of the floppy, with `lines` as AUTOEXEC.BAT and the
    package's BIN\\COUNTDOW.COM in A:\\BIN, as FreeDOS installs it, on the
    PATH; `drive_b`, the image of a second floppy; `files`, batch files by
    name, each a list of lines, beside AUTOEXEC.BAT."""

    def __init__(self, folder, lines, drive_b=None, files=None):
        self.floppy = os.path.join(folder, "a.img")
        shutil.copyfile(IMAGE, self.floppy)
        os.chmod(self.floppy, 0o644)
        with zipfile.ZipFile(ZIP) as z:
            program = z.read("BIN/COUNTDOW.COM")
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

    def runs(self):
        """Each case's Run, by name."""
        with self.arrived:
            data, times = bytes(self.data), list(self.times)
        return {m.group(1).decode(): Run(m.group(2), times[m.start(2):m.end(2)],
                                         int(m.group(3)), times[m.start(2) - 1])
                for m in CASE.finditer(data)}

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

    def arrival(self, match):
        """When the last byte of a match of wait_for() came."""
        with self.arrived:
            return self.times[match.end() - 1]

    def read(self, name, floppy=None):
        """A file of the first floppy, or of `floppy`, once qemu has ended;
        None when there is none."""
        try:
            return mtools("mcopy", "-i", floppy or self.floppy, "::" + name, "-")
        except subprocess.CalledProcessError:
            return None


# Room, above one tick, for the echo of a marker, the host's reading of COM1
# and a busy machine
SLACK = 0.05


def case(name, command, clock=None):
    """Batch lines that run `command` between the markers of case `name`;
    with `clock`, after DOS's clock is set to it, with TIME, just before
    the first marker, whose arrival then tells when that was."""
    return [*(["TIME " + clock] if clock else []),
            "ECHO @@ " + name, command, "ECHO @@ %s %%ERRORLEVEL%%" % name]


def second_fraction(clock):
    """The fraction of a second of a TIME argument, as "12:00:00.80"."""
    return int(clock.rpartition(".")[2]) / 100


# A run started a fifth of a second before DOS's change of second is over
# soon after it: the table's cases run from there.
QUICK = "12:00:00.80"
# where within DOS's second the timed runs start
STARTS = ["12:00:00.10", "12:00:00.40", "12:00:00.70"]
MIDNIGHT = "23:59:58.80"
# The failed writes of the shared table that a floppy can give: a disk
# with some bytes free ("room"), or none ("full")
FULL_DISKS = [way for way in cases.FAILURES if way[2] == "full" or way[2][0] == "room"]
# The second floppy, a 360 KB one: 354 clusters of 1 KB, all of them taken
# by a file that leaves the room of the table's case free in its last.
(ROOM,) = [way[2][1] for way in FULL_DISKS if way[2] != "full"]
FILLED = 354 * 1024 - ROOM


class FreeDosOutput(unittest.TestCase):
    """With CTTY COM1 the console is the serial port: the host reads what
    the command writes on it byte for byte."""

    # FreeCOM keeps every control character of a batch line but CR and LF.
    TAILS = cases.tails(lambda c: c not in "\r\n")

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = cls.scratch.name
        drive_b = os.path.join(folder, "b.img")
        mtools("mformat", "-C", "-i", drive_b, "-f", "360", "::")
        # each case adds to a file that fills the floppy but for the room
        for i, (_, _, stdout, _, _) in enumerate(FULL_DISKS):
            if stdout != "full":
                mtools("mcopy", "-i", drive_b, "-", "::F%d.TXT" % i, data=b"x" * FILLED)
        cases = ([("NAME", "countdown 3", None)]  # on DOS's clock as booted
                 + [("A%d" % i, "COUNTDOW" + command_tail, QUICK)
                    for i, (command_tail, _) in enumerate(cls.TAILS)]
                 + [("S%d" % i, "COUNTDOW 2", clock) for i, clock in enumerate(STARTS)]
                 + [("MIDNIGHT", "COUNTDOW 3", MIDNIGHT),
                    ("NEW", "COUNTDOW 2 > OUT.TXT", QUICK),
                    ("ADD", "COUNTDOW 1 >> OUT.TXT", QUICK),
                    *(("FULL%d" % i, "COUNTDOW %d %s B:\\F%d.TXT"
                       % (count, ">" if stdout == "full" else ">>", i), QUICK)
                      for i, (_, count, stdout, _, _) in enumerate(FULL_DISKS))])
        cls.clocks = {name: clock for name, _, clock in cases}
        lines = ["CTTY COM1"]
        for name, command, clock in cases:
            lines += case(name, command, clock)
        # The DOS text's example that keeps the display in a file, with a
        # count of 1: on A:, and on the full B:.
        cls.text = dos_text()
        cls.logs = [(description, found) for _, description, found, _ in texts.examples(cls.text)
                    if texts.example_kind(description) == "log"]
        for i, (_, example) in enumerate(cls.logs):
            script = texts.example_script(example, 1, {})
            for name, where in [("LOG%d" % i, ""), ("LOGFULL%d" % i, "B:\\")]:
                cls.clocks[name] = QUICK
                lines += ["TIME " + QUICK, "ECHO @@ " + name,
                          *(l.replace("> ", "> " + where, 1) if re.match(r"countdown \d+ > ", l)
                            else l for l in script),
                          "ECHO @@ %s %%ERRORLEVEL%%" % name]
        last = "LOGFULL%d" % (len(cls.logs) - 1) if cls.logs else "FULL%d" % (len(FULL_DISKS) - 1)
        boot = FreeDos(folder, lines, drive_b)
        try:
            boot.wait_for(rb"@@ %s \d+\r\n" % last.encode())
        finally:
            boot.close()
        cls.runs = boot.runs()
        cls.files = {i: boot.read(re.findall(r"^countdown \d+ > (\S+)", "\n".join(example),
                                             re.M)[0]) for i, (_, example) in enumerate(cls.logs)}
        cls.out = boot.read("OUT.TXT")
        cls.full = [boot.read("F%d.TXT" % i, drive_b) for i in range(len(FULL_DISKS))]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_of(self, name):
        if name not in self.runs:
            self.fail("case %s did not come to its end" % name)
        return self.runs[name]

    def test_each_command_tail_counts_as_split(self):
        for i, (command_tail, count) in enumerate(self.TAILS):
            with self.subTest(tail=command_tail):
                r = self.run_of("A%d" % i)
                self.assertEqual(r.output, display(count, "\r\n"))
                self.assertEqual(r.status, 0)

    def test_the_name_typed_in_full_runs_it(self):
        r = self.run_of("NAME")
        self.assertEqual(r.output, display(3, "\r\n"))
        self.assertEqual(r.status, 0)

    def test_exact_bytes_on_a_file_and_added_to_it(self):
        self.assertEqual(self.out, display(2, "\r\n") + display(1, "\r\n"))
        for name in ["NEW", "ADD"]:
            with self.subTest(name):
                r = self.run_of(name)
                self.assertEqual(r.output, b"", "nothing on the console")
                self.assertEqual(r.status, 0)

    def test_a_full_disk_gives_errorlevel_1_and_keeps_what_fitted(self):
        for i, (name, count, stdout, status, kept) in enumerate(FULL_DISKS):
            with self.subTest(name):
                self.assertEqual(self.run_of("FULL%d" % i).status, status)
                held = b"" if stdout == "full" else b"x" * FILLED
                self.assertEqual(self.full[i], held + display(count, "\r\n")[:kept])

    def residuals(self, name):
        """How far from DOS's change of second each update of a run came,
        in seconds.  After TIME sets DOS's clock to h:m:s.ff, its second
        changes (1 - 0.ff) s later, and then every second, each within a
        tick: DOS sets its clock in ticks, and moves it in them.  DOS's
        clock as booted, the host's less a fraction of a second that the
        boot fixed, gives no such point: the run's first update does."""
        updates = self.run_of(name).updates()
        self.assertTrue(updates, name)
        if self.clocks[name] is None:
            change = updates[0][0]
        else:
            change = self.run_of(name).marked + 1 - second_fraction(self.clocks[name])
            change += round(updates[0][0] - change)
        return [t - (change + k) for k, (t, _) in enumerate(updates)]

    def test_every_update_comes_within_a_tick_of_dos_change_of_second(self):
        for name in self.clocks:
            r = self.run_of(name)
            if r.updates():
                with self.subTest(name):
                    self.assertLess(r.updates()[0][0] - r.began(), 1 + TICK + SLACK,
                                    "a change of second passed before the first update")
                    for k, residual in enumerate(self.residuals(name)):
                        self.assertLess(abs(residual), TICK + SLACK, "update %d" % k)

    def test_a_run_of_n_takes_n_minus_the_start_within_the_second(self):
        # from several start points: each run of 2 takes between 1 and 2
        # seconds, less where within DOS's second it began
        for i, clock in enumerate(STARTS):
            with self.subTest(clock):
                r = self.run_of("S%d" % i)
                self.assertEqual(r.output, display(2, "\r\n"))
                took = r.ended() - r.began()
                start = second_fraction(clock) + r.began() - r.marked
                self.assertGreater(took, 1 - TICK - SLACK)
                self.assertLess(took, 2 + TICK + SLACK)
                self.assertLess(abs(took - (2 - start)), TICK + SLACK, "took %.3f s" % took)

    def test_a_run_takes_as_long_as_the_dos_text_says(self):
        runs = []
        for i, clock in enumerate(STARTS):
            r = self.run_of("S%d" % i)
            runs.append((2, r.ended() - r.began()))
        texts.check_durations(self, self.text, runs, slack=TICK + SLACK)

    def test_each_value_comes_within_the_tick_that_the_dos_text_names(self):
        (ms,) = texts.claims(self.text, "dos-tick")
        self.assertLess(abs(ms / 1000 - TICK), 0.001, "the BIOS tick is %.1f ms" % (TICK * 1000))
        for name in self.clocks:
            if self.run_of(name).updates():
                for k, residual in enumerate(self.residuals(name)):
                    self.assertLess(abs(residual), ms / 1000 + SLACK, "%s: update %d" % (name, k))

    def test_the_line_is_what_the_dos_text_says(self):
        # nothing on the console but the display, each value on its own
        r = self.run_of("NAME")
        for reader in "display", "quiet", "live":
            self.assertTrue(texts.claims(self.text, reader), reader)
        self.assertEqual(r.output, display(3, "\r\n"))
        texts.check_field(self, self.text, r.output)
        times = [t for t, _ in r.updates()]
        for t0, t1 in zip(times, times[1:]):
            self.assertGreater(t1 - t0, 0.5, "an update came with the one before")

    def test_a_full_disk_gives_the_errorlevel_the_dos_text_says(self):
        self.assertTrue(texts.claims(self.text, "full-disk"))
        statuses, _ = texts.status_claims(self.text)
        failed = {status for case, status, _ in statuses if case == "failed"}
        self.assertTrue(failed)
        for i, (name, _, _, _, _) in enumerate(FULL_DISKS):
            self.assertIn(self.run_of("FULL%d" % i).status, failed, name)

    def test_the_example_that_keeps_the_display_tells_a_full_disk(self):
        self.assertTrue(self.logs)
        for i, (description, example) in enumerate(self.logs):
            with self.subTest(description):
                (said,) = [line.split(" echo ", 1)[1] for line in example if " echo " in line]
                self.assertEqual(self.files[i], display(1, "\r\n"))
                self.assertNotIn(said.encode(), self.run_of("LOG%d" % i).output)
                self.assertIn(said.encode(), self.run_of("LOGFULL%d" % i).output)

    def test_a_run_across_midnight_shows_one_value_per_second(self):
        r = self.run_of("MIDNIGHT")
        self.assertEqual(r.output, display(3, "\r\n"))
        self.assertEqual(r.status, 0)
        for k, residual in enumerate(self.residuals("MIDNIGHT")):
            self.assertLess(abs(residual), TICK + SLACK, "update %d" % k)


PROMPT = "Terminate batch file 'A:\\AUTOEXEC.BAT' (Yes/No/All) ?"


def dos_text():
    """The DOS text as the package ships it."""
    with zipfile.ZipFile(ZIP) as z:
        return z.read("DOC/COUNTDOW/COUNTDOW.TXT").decode("ascii")


class FreeDosCtrlC(unittest.TestCase):
    """Ctrl-C and Ctrl-Break (qemu's ctrl-pause) from the keyboard, with
    BREAK OFF and ON, with the console on the screen, read from the
    monitor: with CTTY COM1, FreeDOS's kernel itself crashes at a Ctrl-C
    from the keyboard during a write to COM1 with BREAK OFF, whatever the
    program.  The markers still go to COM1, never with a Ctrl-C waiting."""

    # (case, BREAK, key); each counts 5 from a fifth of a second before
    # DOS's change of second, on the screen
    FIRST = "%8d" % 5
    KEYS = [("C_OFF", "OFF", "ctrl-c"), ("C_ON", "ON", "ctrl-c"),
            ("BREAK_OFF", "OFF", "ctrl-pause"), ("BREAK_ON", "ON", "ctrl-pause")]

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        # First, before any BREAK command: the setting as FreeDOS starts,
        # as BREAK shows it, and a run with it.
        lines = ["ECHO @@ SETTING > COM1", "BREAK > COM1", "ECHO @@ SETTING %ERRORLEVEL% > COM1",
                 "CLS", "TIME " + QUICK, "ECHO @@ C_BOOT > COM1", "COUNTDOW 5",
                 "ECHO @@ C_BOOT %ERRORLEVEL% > COM1"]
        for name, state, _ in cls.KEYS:
            lines += ["BREAK " + state, "CLS", "TIME " + QUICK, "ECHO @@ %s > COM1" % name,
                      "COUNTDOW 5", "ECHO @@ %s %%ERRORLEVEL%% > COM1" % name]
        # Redirected to a file, from half a second before the change of
        # second, the key between the first value and the second.  With
        # BREAK OFF DOS does not look for a Ctrl-C until the console is
        # written to: the ECHO after the count, not the marker on COM1.
        lines += ["BREAK ON", "CLS", "TIME 12:00:00.50", "ECHO @@ FILE_ON > COM1",
                  "COUNTDOW 5 > BREAK.TXT", "ECHO @@ FILE_ON %ERRORLEVEL% > COM1",
                  "BREAK OFF", "CLS", "TIME 12:00:00.50", "ECHO @@ FILE_OFF > COM1",
                  "COUNTDOW 2 > NOBREAK.TXT", "ECHO The count is over.",
                  "ECHO @@ FILE_OFF %ERRORLEVEL% > COM1"]
        # Last, the DOS text's example that pauses, in a batch file of its
        # own, its follow-up noted on COM1 in place of being run, with
        # FreeDOS's own BREAK ON: the Ctrl-C, answered Yes, is the chance
        # to stay in DOS.
        cls.text = dos_text()
        cls.pauses = [(description, found) for _, description, found, _
                      in texts.examples(cls.text) if texts.example_kind(description) == "pause"]
        batches = {}
        for i, (_, found) in enumerate(cls.pauses):
            batches["EX%d.BAT" % i] = texts.example_script(
                found, 5, {texts.follow_up(found): "ECHO @@ RAN > COM1"})
            lines += ["BREAK ON", "CLS", "TIME " + QUICK, "ECHO @@ EX%d > COM1" % i,
                      "CALL EX%d.BAT" % i, "ECHO @@ EX%d %%ERRORLEVEL%% > COM1" % i]
        boot = FreeDos(cls.scratch.name, lines, files=batches)
        try:
            marker = boot.wait_for(rb"(?s)@@ SETTING \r\n(.*?)@@ SETTING", 15)
            cls.setting = marker and marker.group(1)
            cls.seen = {"C_BOOT": cls.interrupt(boot, "C_BOOT", "ctrl-c", True)}
            cls.seen.update({name: cls.interrupt(boot, name, key, True)
                             for name, _, key in cls.KEYS})
            for name in ["FILE_ON", "FILE_OFF"]:
                cls.seen[name] = cls.interrupt(boot, name, "ctrl-c", False)
            for i in range(len(cls.pauses)):
                cls.seen["EX%d" % i] = cls.interrupt(
                    boot, "EX%d" % i, "ctrl-c", True, prompt=PROMPT.replace("AUTOEXEC", "EX%d" % i),
                    answer="y")
            time.sleep(1)  # for a follow-up to come, were it run
            cls.ran = boot.wait_for(rb"@@ RAN", 0) is not None
        finally:
            boot.close()
        cls.file_on = boot.read("BREAK.TXT")
        cls.file_off = boot.read("NOBREAK.TXT")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @staticmethod
    def interrupt(boot, name, key, on_screen, prompt=PROMPT, answer="n"):
        """Presses `key` during the run of case `name`: 0.4 s after its first
        value shows on the screen, or 1 s after its first marker.  What was
        seen, by the host's clock: the first value, the key, the screen's
        change and the prompt, and the screen and the ERRORLEVEL after."""
        seen = {}
        marker = boot.wait_for(rb"@@ %s \r\n" % name.encode(), 15)
        if marker is None:
            return seen
        if on_screen:
            seen["first"], _ = boot.watch(lambda s: FreeDosCtrlC.FIRST in s, 2)
            pressed = (seen["first"] or time.time()) + 0.4
        else:
            pressed = boot.arrival(marker) + 1
        time.sleep(max(0, pressed - time.time()))
        before = boot.screen()
        boot.key(key)
        seen["key"] = time.time()
        seen["changed"], _ = boot.watch(lambda s: s != before, 2)
        seen["prompt"], _ = boot.watch(lambda s: prompt in s, 2)
        if seen["prompt"]:
            time.sleep(0.3)  # for anything more to come
            seen["screen"] = boot.screen()
            boot.key(answer)
        end = boot.wait_for(rb"@@ %s (\d+) ?\r\n" % name.encode(), 10)
        seen["status"] = end and int(end.group(1))
        return seen

    def test_the_screen_keeps_the_last_value_then_dos_break_and_the_prompt(self):
        # no value more, and no closing line break before the ^C
        for name, _, _ in self.KEYS:
            with self.subTest(name):
                self.assertIn("screen", self.seen[name], "no prompt")
                self.assertEqual(self.seen[name]["screen"],
                                 ["", self.FIRST + "^C", "Control-Break pressed.", PROMPT]
                                 + [""] * 21)

    def test_with_break_off_it_ends_at_the_next_update_with_break_on_at_once(self):
        for name, state, _ in self.KEYS:
            with self.subTest(name):
                seen = self.seen[name]
                self.assertTrue(seen.get("first"), "no count on the screen")
                self.assertTrue(seen.get("changed"), "no change on the screen")
                if state == "OFF":
                    # when DOS is given the next value for the console
                    self.assertLess(abs(seen["changed"] - seen["first"] - 1), TICK + SLACK)
                else:
                    self.assertLess(seen["changed"] - seen["key"], 0.2)

    def test_the_errorlevel_after_the_prompt_is_answered_no(self):
        for name, _, _ in self.KEYS:
            with self.subTest(name):
                self.assertEqual(self.seen[name].get("status"), 3)

    def test_redirected_with_break_on_the_file_keeps_what_was_written(self):
        seen = self.seen["FILE_ON"]
        self.assertEqual(self.file_on, b"\r\n\r       5")
        self.assertIn("screen", seen, "no prompt")
        self.assertEqual(seen["screen"][:4], ["^C", "Control-Break pressed.", PROMPT, ""])
        self.assertLess(seen["changed"] - seen["key"], 0.2)
        self.assertEqual(seen["status"], 3)

    def outcome(self, name):
        """What ended the run of case `name`, in the DOS text's words."""
        seen = self.seen[name]
        if not seen.get("changed"):
            return None
        if name == "FILE_OFF":
            return "its end" if self.file_off == display(2, "\r\n") else None
        if seen["changed"] - seen["key"] < 0.2:
            return "at once"
        if seen.get("first") and abs(seen["changed"] - seen["first"] - 1) < TICK + SLACK:
            return "next second"
        return None

    def test_ctrl_c_does_what_the_dos_text_says_with_each_break(self):
        measured = {(state, "console"): self.outcome(name)
                    for name, state, key in self.KEYS if key == "ctrl-c"}
        measured[("ON", "file")] = self.outcome("FILE_ON") if self.file_on == b"\r\n\r       5" \
            else None
        measured[("OFF", "file")] = self.outcome("FILE_OFF")
        measured[("boot", "console")] = self.outcome("C_BOOT")
        shown = re.fullmatch(rb"\s*BREAK is (on|off)\s*", self.setting or b"")
        self.assertTrue(shown, "BREAK showed %r" % self.setting)
        texts.check_break(self, self.text, measured, shown[1].decode().upper())

    def test_ctrl_break_does_what_ctrl_c_does_as_the_dos_text_says(self):
        self.assertTrue(texts.claims(self.text, "break-keys"))
        for c, pause in [("C_OFF", "BREAK_OFF"), ("C_ON", "BREAK_ON")]:
            self.assertIsNotNone(self.outcome(c), c)
            self.assertEqual(self.outcome(pause), self.outcome(c), pause)

    def test_the_screen_the_prompt_and_the_errorlevel_are_what_the_dos_text_says(self):
        self.assertTrue(texts.claims(self.text, "break-screen"))
        (prompt,) = texts.claims(self.text, "batch-prompt")
        prompt = re.escape(prompt).replace(re.escape("..."), ".+")
        (after_no,) = texts.claims(self.text, "after-no")
        for name in ["C_BOOT", *(name for name, _, _ in self.KEYS)]:
            with self.subTest(name):
                seen = self.seen[name]
                self.assertIn("screen", seen, "no prompt")
                self.assertEqual(seen["screen"][1], self.FIRST + "^C")
                self.assertRegex(seen["screen"][3], "^%s$" % prompt)
                self.assertEqual(seen["status"], after_no)

    def test_the_example_that_pauses_ends_at_ctrl_c_answered_yes(self):
        self.assertTrue(self.pauses)
        for i, (description, _) in enumerate(self.pauses):
            with self.subTest(description):
                self.assertIn("screen", self.seen["EX%d" % i], "no prompt")
        self.assertFalse(self.ran, "interrupted: the next command should not run")

    def test_redirected_with_break_off_the_count_goes_on_to_its_end(self):
        # and the shell meets the Ctrl-C after it
        seen = self.seen["FILE_OFF"]
        self.assertEqual(self.file_off, display(2, "\r\n"))
        self.assertIn("screen", seen, "no prompt")
        self.assertEqual(seen["status"], 0)


if __name__ == "__main__":
    unittest.main()
