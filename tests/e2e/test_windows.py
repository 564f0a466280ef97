"""End-to-end tests of countdown.exe under Wine, 64-bit or 32-bit: the same
command, with the line breaks of the DOS family.  Through files and pipes
only: on a pseudo-terminal Wine's console adds escape sequences of its
own."""

import os
import re
import shutil
import subprocess
import tempfile
import types
import unittest

import behaviours
import cases
import runners
import texts
from common import TIMEOUT, check_live_updates, display, need, pe_machine, read, wait_for_mid_second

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
        need(COUNTDOWN or "countdown.exe (configure with -DCOUNTDOWN_WINDOWS_EXE=...)")


class WindowsOutput(behaviours.Output, unittest.TestCase):
    runner = WINE

    def test_look_alike_characters_count_as_on_linux(self):
        # Windows's ANSI copy of the command line maps these to ASCII
        # digits, signs and spaces; the command must read what was typed.
        # (The shared table's UTF-16 cases, in real time: the short counts.)
        for count, argument in cases.WIDE:
            if count > 2:
                continue
            count = cases.shown(count)
            with self.subTest(argument=ascii(argument)):
                r = WINE.on_file([argument])
                self.assertEqual(r.output, display(count, "\r\n"))
                self.assertEqual(r.status, 0)


class WindowsFailures(behaviours.Failures, unittest.TestCase):
    runner = WINE


def send_ctrl_event(event):
    """Runs countdown.exe 5 under ctrlc.exe, which sends it `event`, "c"
    for Ctrl-C or "b" for Ctrl-Break, once 5 is shown: whether it was sent,
    the status as Windows gives it (None while it runs on), and what was
    written before and after."""
    # Wine's console (8.0) ends a program at Ctrl-C with status 0, where
    # Windows gives STATUS_CONTROL_C_EXIT; its console channel says when
    # it was that handling, and not the program, that ended it.
    env = dict(os.environ, WINEDEBUG="-all,fixme+console")
    # on files, not pipes: the child's console holds a copy of ctrlc.exe's
    # output for some seconds after both have ended
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([*WINE.wine, CTRLC, event, COUNTDOWN], stdout=out, stderr=err,
                           stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=env)
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    assert p.returncode == 0, output + errors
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


def run_batches(folder, batches):
    """Runs each batch file, a list of lines, in cmd.exe, side by side, in
    `folder`, which holds countdown.exe.  (cmd.exe's status is the last
    ERRORLEVEL: the cases write theirs to files.)"""
    shutil.copy(COUNTDOWN, folder)
    running = []
    for i, lines in enumerate(batches):
        with open(os.path.join(folder, "RUN%d.BAT" % i), "wb") as f:
            f.write("".join(line + "\r\n" for line in ["@echo off", *lines]).encode())
        running.append(subprocess.Popen([*WINE.wine, "cmd", "/c", "RUN%d.BAT" % i], cwd=folder,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT))
    for p in running:
        p.communicate(timeout=TIMEOUT)


def batch_case(name, command):
    """Batch lines that run `command` with its output on NAME.TXT, and
    write its ERRORLEVEL to NAME.ST."""
    return ["%s > %s.TXT" % (command, name), "echo %%ERRORLEVEL%% >%s.ST" % name]


def to_signed(status):
    """A status as cmd.exe shows its ERRORLEVEL: a signed 32-bit number."""
    return status - (1 << 32) if status >= 1 << 31 else status


class WindowsText(unittest.TestCase):
    """What the zip's countdown.txt says, run: read out of the text as the
    release makes it, each command line typed into cmd.exe as it is
    written there."""

    @classmethod
    def setUpClass(cls):
        need("groff", "cmake")
        cls.text = texts.platform_text("windows")

    def test_each_command_line_counts_as_the_text_says(self):
        claims = texts.count_claims(self.text)
        self.assertTrue(claims)
        with tempfile.TemporaryDirectory() as folder:
            named = {claim: "A%d" % i for i, claim in enumerate(claims)}
            run_batches(folder, [[line for claim in group for line in
                                  batch_case(named[claim], "countdown" + claim[0])]
                                 for group in texts.sessions(claims)])
            for (tail, count), name in named.items():
                with self.subTest(command="countdown" + tail):
                    self.assertEqual(read(folder, name + ".TXT"), display(count, "\r\n"))

    def test_each_errorlevel_the_text_names_is_the_one_given(self):
        need(CTRLC)
        with tempfile.TemporaryDirectory() as folder:
            os.symlink("/dev/full", os.path.join(folder, "FULL.TXT"))
            run_batches(folder, [batch_case("OK", "countdown 0") +
                                 batch_case("FULL", "countdown 0")])
            given = {"written": [int(read(folder, "OK.ST"))],
                     "failed": [int(read(folder, "FULL.ST"))]}
        # the program that reads the pipe ends first
        p = WINE.start(["2"], subprocess.PIPE)
        os.read(p.stdout.fileno(), 1)
        p.stdout.close()
        given["failed"].append(p.wait(TIMEOUT))
        p.stderr.close()
        interrupted = send_ctrl_event("c")
        self.assertEqual(interrupted.after, b"")
        self.assertIsNotNone(interrupted.status, "Ctrl-C did not end it")
        given["interrupted"] = [to_signed(interrupted.status)]
        texts.check_statuses(self, self.text, given)

    def test_names_no_unix_command_or_path(self):
        self.assertEqual(texts.UNIX_NAMES.findall(self.text), [])


class WindowsTiming(unittest.TestCase):
    def test_updates_arrive_live_just_after_each_change_of_second(self):
        wait_for_mid_second()
        r = WINE.on_pipe(["3"])
        self.assertEqual(r.output, display(3, "\r\n"))
        check_live_updates(self, r, 3)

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
                    p = subprocess.run([*command, "1"], capture_output=True, timeout=TIMEOUT,
                                       env=dict(os.environ, WINEDEBUG="+relay"))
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
        # 6.1 is Windows 7; a later version the loader would refuse there
        versions = dict(re.findall(r"(?m)^(M\w+SubsystemVersion)\s+(\d+)$", private_headers()))
        version = (int(versions["MajorSubsystemVersion"]), int(versions["MinorSubsystemVersion"]))
        self.assertLessEqual(version, (6, 1))


if __name__ == "__main__":
    unittest.main()
