"""End-to-end tests of countdown.exe under Wine, 64-bit or 32-bit: the same
command, with the line breaks of the DOS family.  Through files and pipes
only: on a pseudo-terminal Wine's console adds escape sequences of its
own."""

import os
import re
import statistics
import subprocess
import tempfile
import time
import types
import unittest

import behaviours
import cases
import cpu
import runners
import texts
from common import TIMEOUT, check_live_updates, display, need, pe_machine, wait_for_mid_second
from runners import Case, Script, side_by_side
from runners.wine import NOT_STARTED, until_started

# the build under test, 64-bit or 32-bit, and Wine that runs it
WINE = runners.Wine.from_environment()
COUNTDOWN = WINE.executable

# The tests' own launcher, beside countdown.exe: ../windows/ctrlc.cpp
CTRLC = os.path.join(os.path.dirname(COUNTDOWN), "ctrlc.exe")
STATUS_CONTROL_C_EXIT = 0xC000013A

# Windows 8 and later have it; Windows 7 has only the timer tick's clock.
PRECISE = b"GetSystemTimePreciseAsFileTime"
TICK = b"GetSystemTimeAsFileTime"

# Everything that the command, with MinGW's start-up code and C runtime,
# may take from Windows: each of these has been in kernel32.dll and
# msvcrt.dll since Windows XP at the latest.  Anything else may be newer
# than Windows 7, and a Windows that lacks a single import does not load
# the program at all.
WINDOWS_7 = {
    "kernel32.dll": """
        DeleteCriticalSection EnterCriticalSection FreeLibrary GetLastError
        GetModuleHandleA GetModuleHandleW GetProcAddress GetStartupInfoW
        GetSystemTimeAsFileTime InitializeCriticalSection LeaveCriticalSection LoadLibraryA
        SetUnhandledExceptionFilter Sleep TlsGetValue VirtualProtect VirtualQuery
        __C_specific_handler
        """.split(),
    "msvcrt.dll": """
        __iob_func __p__commode __p__fmode __p__wcmdln __set_app_type __setusermatherr
        __wgetmainargs __winitenv _amsg_exit _cexit _commode _fmode _initterm _iob _onexit
        _wcmdln _write abort calloc exit fprintf free fwrite malloc memcpy signal strlen
        strncmp vfprintf
        """.split(),
}


# The version that each Windows is to the loader
WINDOWS_VERSIONS = {"XP": (5, 1), "Vista": (6, 0), "7": (6, 1), "8": (6, 2), "10": (10, 0)}


def subsystem_version():
    """The oldest Windows the .exe says it loads on."""
    versions = dict(re.findall(r"(?m)^(M\w+SubsystemVersion)\s+(\d+)$", private_headers()))
    return int(versions["MajorSubsystemVersion"]), int(versions["MinorSubsystemVersion"])


def objdump():
    """The objdump of the .exe's own machine."""
    tool = "%s-w64-mingw32-objdump" % pe_machine(COUNTDOWN)
    need(tool)
    return tool


def private_headers():
    return subprocess.run([objdump(), "-p", COUNTDOWN], capture_output=True, check=True,
                          timeout=TIMEOUT).stdout.decode()


def imports():
    """The functions that the .exe imports, by DLL, lower-cased, from its
    import table."""
    table = {}
    for dll, names in re.findall(r"\tDLL Name: (\S+)\n.*?\n((?:\t[0-9a-f]+\s+\d+\s+\S+\n)*)",
                                 private_headers()):
        table.setdefault(dll.lower(), set()).update(
            line.split()[-1] for line in names.splitlines())
    return table


def without_the_precise_clock(folder):
    """A copy of the .exe in `folder` that looks up a name Windows lacks,
    one byte away from the precise clock's, as Windows 7 lacks that one:
    its runner."""
    with open(COUNTDOWN, "rb") as f:
        data = f.read()
    assert data.count(PRECISE) == 1, "the precise clock's name, once"
    path = os.path.join(folder, "countdown.exe")
    with open(path, "wb") as f:
        f.write(data.replace(PRECISE, PRECISE[:-1] + b"X"))
    return runners.Wine(path, WINE.wine)


def setUpModule():
    need("wine")
    if not os.path.isfile(COUNTDOWN):
        need(COUNTDOWN or "countdown.exe (configure with -DCOUNTDOWN_WINDOWS_BUILDS=...)")


class WindowsOutput(behaviours.Output, unittest.TestCase):
    runner = WINE
    # (with the shared table's UTF-16 rows: runners.Wine.arguments())


class WindowsFailures(behaviours.Failures, unittest.TestCase):
    runner = WINE

    def test_a_reader_that_ends_first_gives_status_1(self):
        # the program that reads the pipe ends first: the count goes on,
        # writing nothing more there
        # (a status alone: on the fast clock)
        p = WINE.start(["2"], subprocess.PIPE, env=WINE.fast())
        os.read(p.stdout.fileno(), 1)
        p.stdout.close()
        self.assertEqual(p.wait(TIMEOUT), 1)
        p.stderr.close()


def send_ctrl_event(event):
    """Runs countdown.exe 5 under ctrlc.exe, which sends it `event`, "c"
    for Ctrl-C or "b" for Ctrl-Break, once 5 is shown: whether it was sent,
    the status as Windows gives it (None while it runs on), and what was
    written before and after."""
    # Wine's console (8.0) ends a program at Ctrl-C with status 0, where
    # Windows gives STATUS_CONTROL_C_EXIT; its console channel says when
    # it was that handling, and not the program, that ended it.
    env = dict(os.environ, WINEDEBUG="-all,fixme+console")

    def launch():
        # on files, not pipes: the child's console holds a copy of
        # ctrlc.exe's output for some seconds after both have ended
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run([*WINE.wine, CTRLC, event, COUNTDOWN], stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=env)
            out.seek(0)
            err.seek(0)
            return p.returncode, out.read(), err.read()

    # Wine's start of ctrlc.exe, or ctrlc.exe's of countdown.exe finding
    # no file, as Wine's start of a program now and then does
    status, output, errors = until_started(launch, lambda r: r[1].startswith(NOT_STARTED) or (
        r[0] == 4 and re.search(rb"start countdown\.exe: error 2\r?\n", r[2])))
    assert status == 0, "ctrlc.exe ended with %d: %r" % (status, output + errors)
    report = dict(line.partition(" ")[::2] for line in output.decode().splitlines())
    status = None if report["exit"] == "running" else int(report["exit"], 16)
    ended_by_wine = re.search(rb"default_ctrl_handler Terminating process 0*%s on event"
                              % report["child"].encode(), errors)
    if status == 0 and ended_by_wine:
        status = STATUS_CONTROL_C_EXIT
    return types.SimpleNamespace(sent="sent" in report, unsent=report.get("unsent"),
                                 status=status, before=bytes.fromhex(report["before"]),
                                 after=bytes.fromhex(report["after"]))


class WindowsCtrlC(unittest.TestCase):
    def test_ctrl_c_and_ctrl_break_end_it_at_once_with_nothing_more_written(self):
        need(CTRLC)
        for event, name in [("c", "Ctrl-C"), ("b", "Ctrl-Break")]:
            with self.subTest(name):
                r = send_ctrl_event(event)
                self.assertEqual(r.before, display(5, "\r\n")[:11])
                if event == "b" and r.unsent == "6":
                    # Wine's console (8.0) sends Ctrl-C alone: for Ctrl-Break
                    # GenerateConsoleCtrlEvent fails with ERROR_INVALID_HANDLE,
                    # to the child's group or to the whole console.  The case
                    # waits for a Wine that sends it.
                    continue
                self.assertTrue(r.sent, "could not send it: %s" % r.unsent)
                self.assertEqual(r.after, b"", "written after the event")
                self.assertEqual(r.status, STATUS_CONTROL_C_EXIT)


def to_signed(status):
    """A status as cmd.exe shows its ERRORLEVEL: a signed 32-bit number."""
    return status - (1 << 32) if status >= 1 << 31 else status


def stand_ins(lines):
    """A stand-in batch file for each command that the lines run but
    countdown, echo and if: it notes its name and arguments in RAN.TXT,
    in the folder where the lines run, which cmd.exe searches first."""
    files = {}
    for line in lines:
        for word in texts.commands(line, "cmd"):
            if word.lower() not in ("countdown", "echo", "if"):
                files[word + ".bat"] = ('@echo %s %%*>> "%%~dp0RAN.TXT"\r\n' % word).encode()
    return files


class WindowsText(unittest.TestCase):
    """The zip's countdown.txt, as this build renders it: each example run
    as written, typed into cmd.exe, every command after countdown a
    stand-in; and the facts that the build put in it."""

    @classmethod
    def setUpClass(cls):
        folder = os.path.dirname(COUNTDOWN)
        cls.text_file = os.path.join(folder, "countdown.txt")
        need(cls.text_file)
        with open(cls.text_file, "rb") as f:
            cls.text = f.read().decode("ascii")
        cls.facts = texts.read_facts(os.path.join(folder, "countdown.facts"))

    def test_each_example_does_what_it_shows(self):
        # in the folder of the command, on a full disk there, and by the
        # PATH from another folder; what each shows, by its shape: the
        # display, on the console or in the file it writes; the message of
        # its "if errorlevel" after a failed write alone; the commands after
        # the countdown, run when the count runs out and, by the status that
        # cmd.exe tests after &&, not when Ctrl-C ends it (Wine's cmd.exe
        # (8.0) runs what follows && whatever the status)
        need(CTRLC)
        status = send_ctrl_event("c").status
        self.assertIsNotNone(status, "Ctrl-C did not end it")
        found = texts.examples(self.text)
        self.assertTrue(found)
        # what they show they show on the fast clock: they time nothing
        fast = WINE.fast()
        here, full, by_path = [], [], []
        for lines in found:
            written = texts.files_written(lines)
            files = stand_ins(lines)
            here.append(Case(Script(lines, keep=written + ["RAN.TXT"], files=files), "file",
                             fast))
            full.append(Case(Script(lines, full=written, files=files), "file", fast))
            by_path.append(Case(Script(["mkdir OTHER", "cd OTHER", "set PATH=%~dp0;%PATH%",
                                        *lines], files=files), "file", fast))
        here, full, by_path = side_by_side(WINE, [here, full, by_path])
        for i, lines in enumerate(found):
            with self.subTest(" / ".join(lines)):
                count = texts.count_of(lines)
                written = texts.files_written(lines)
                for name in written:
                    self.assertEqual(here[i].files[name], display(count, "\r\n"), name)
                if not written:
                    self.assertIn(display(count, "\r\n"), here[i].output)
                    self.assertIn(display(count, "\r\n"), by_path[i].output, "by the PATH")
                test = texts.if_errorlevel(lines)
                if test:
                    level, said = test
                    self.assertNotIn(said.encode(), here[i].output, "written, yet: " + said)
                    self.assertIn(said.encode(), full[i].output, "on a full disk: " + said)
                then = texts.after_count(lines, "cmd")
                ran = (here[i].files.get("RAN.TXT") or b"").decode()
                self.assertEqual([r.split(" ")[0] for r in ran.splitlines()], then,
                                 "the count ran out: what comes after it runs")
                if then:
                    # cmd.exe runs what follows && after ERRORLEVEL 0 alone
                    (line,) = [l for l in lines if re.match(r"countdown \d+", l)]
                    self.assertRegex(line, r"^countdown \d+ && ",
                                     "untried: what comes after the count, other than by &&")
                    self.assertNotEqual(to_signed(status), 0,
                                        "interrupted: the next command should not run")

    def test_the_windows_it_names_is_the_one_it_loads_on(self):
        # the subsystem version that the build linked with is the one the
        # text was rendered from: the loader's, read back
        self.assertEqual(".".join(map(str, subsystem_version())), self.facts["subsystem"])
        self.assertLessEqual(subsystem_version(), WINDOWS_VERSIONS[self.facts["windows"]])

    def test_is_plain_dos_text_within_its_width(self):
        with open(self.text_file, "rb") as f:
            texts.check_plain_dos_text(self, f.read())

    def test_names_no_unix_command_or_path(self):
        self.assertEqual(texts.UNIX_NAMES.findall(self.text), [])


def countdown_tasks(_=None):
    """The schedstat files of the threads of the countdown.exe that runs:
    Wine runs the program in a process of its own, not a child of the one
    started, known by its command line."""
    names = [COUNTDOWN.encode(), ("Z:" + COUNTDOWN.replace("/", "\\")).encode()]
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
            if not any(name in line for name in names):
                continue
            found += ["/proc/%s/task/%s/schedstat" % (pid, tid)
                      for tid in os.listdir("/proc/%s/task" % pid)]
        except OSError:
            continue
    return found


class WindowsTiming(unittest.TestCase):
    def test_a_run_of_n_takes_between_n_minus_1_and_n_seconds(self):
        # Wine takes its time to start: the run starts where its first
        # write comes half a second after a change of second, and a run of
        # 3 then takes 2.5 s from that write to its last, each value live
        # just after its change of second, none shown at once.  A wait of
        # the program or of the reader for a CPU on a loaded machine is no
        # part of how late a value comes.
        began = time.time()
        startup = WINE.on_pipe(["0"]).chunks[0][0] - began
        time.sleep((0.5 - startup - time.time() % 1.0) % 1.0)
        w = cpu.watch(WINE, ["3"], tasks=countdown_tasks)
        r = w.finished
        self.assertEqual(r.output, display(3, "\r\n"))
        self.assertEqual(r.stderr, b"", "a message")
        took = r.chunks[-1][0] - r.chunks[0][0]
        self.assertGreater(took, 3 - 1 - 0.05)
        self.assertLess(took, 3 + 0.05)
        check_live_updates(self, r, 3)
        self.assertLess(statistics.median(w.lateness()), 0.002, "values come late")

    def test_a_run_keeps_a_core_busy(self):
        # The thread of this countdown.exe that the scheduler counted
        # busiest, read from /proc while it runs.  A busy poll is always
        # running or waiting to run, however loaded the machine: its time
        # on a processor and on the run queue add up to its length, where a
        # wait that sleeps would add up to far less.
        p = WINE.start(["3"], subprocess.DEVNULL)
        samples = {}
        try:
            while p.poll() is None:
                for path in countdown_tasks():
                    try:
                        with open(path) as f:
                            running, waiting, _ = map(int, f.read().split())
                    except (OSError, ValueError):
                        continue
                    samples.setdefault(path, []).append(
                        (time.monotonic(), (running + waiting) / 1e9))
                time.sleep(0.2)
        finally:
            p.wait(TIMEOUT)
            p.stderr.close()
        self.assertTrue(samples, "countdown.exe not seen running")
        busiest = max(samples.values(), key=lambda s: s[-1][1] - s[0][1])
        self.assertGreater(len(busiest), 4, "countdown.exe not seen running")
        (t0, busy0), (t1, busy1) = busiest[0], busiest[-1]
        self.assertGreater(busy1 - busy0, 0.8 * (t1 - t0), "the wait is no busy poll")

    def test_without_the_precise_clock_the_tick_clock_keeps_time(self):
        # Wine's GetSystemTimeAsFileTime is as precise as the other, so the
        # bound holds here; on Windows 7 each value may come one timer tick,
        # about 15.6 ms, later, and still within it.
        with tempfile.TemporaryDirectory() as scratch:
            tick_clock = without_the_precise_clock(scratch)
            wait_for_mid_second()
            r = tick_clock.on_pipe(["3"])
        self.assertEqual(r.output, display(3, "\r\n"))
        self.assertEqual(r.status, 0)
        check_live_updates(self, r, 3)

    def test_polls_the_precise_clock_where_windows_has_it_else_the_tick_clock(self):
        # Wine's relay trace names every call into its DLLs.
        with tempfile.TemporaryDirectory() as scratch:
            for name, command, polled, not_polled in [
                    ("precise", WINE.command, PRECISE, TICK),
                    ("without", without_the_precise_clock(scratch).command, TICK, PRECISE)]:
                with self.subTest(name):
                    p = until_started(lambda: subprocess.run(
                        [*command, "1"], capture_output=True, timeout=TIMEOUT,
                        env=dict(os.environ, WINEDEBUG="+relay")),
                        lambda p: p.stdout.startswith(NOT_STARTED))
                    self.assertEqual((p.returncode, p.stdout), (0, display(1, "\r\n")))
                    calls = re.findall(rb"Call KERNEL32\.(\w+)\(", p.stderr)
                    self.assertGreater(calls.count(polled), 100)
                    self.assertEqual(calls.count(not_polled), 0)


class WindowsImports(unittest.TestCase):
    idle = True

    def test_the_precise_clock_is_looked_up_not_imported(self):
        kernel32 = imports()["kernel32.dll"]
        self.assertNotIn(PRECISE.decode(), kernel32)
        self.assertIn("GetProcAddress", kernel32)
        self.assertIn(TICK.decode(), kernel32)
        with open(COUNTDOWN, "rb") as f:
            self.assertIn(PRECISE + b"\0", f.read())

    def test_loads_on_windows_7(self):
        table = imports()
        self.assertTrue(table)
        for dll, names in table.items():
            with self.subTest(dll):
                self.assertIn(dll, WINDOWS_7)
                self.assertEqual(names - set(WINDOWS_7[dll]), set())
        # a later version than Windows 7's the loader would refuse there
        self.assertLessEqual(subsystem_version(), WINDOWS_VERSIONS["7"])


if __name__ == "__main__":
    unittest.main()
