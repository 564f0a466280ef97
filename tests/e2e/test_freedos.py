"""End-to-end tests of COUNTDOW.COM as the FreeDOS package ships it, on
FreeDOS itself (runners.FreeDos): a copy of a FreeDOS boot floppy booted
under qemu-system-i386 on a 486, the oldest processor qemu offers.  Each
class is one boot, which runs its cases one after the other; the host
reads COM1 byte by byte, with the time each byte came, and reaches the
keyboard and the text screen through qemu's monitor (QMP)."""

import dataclasses
import hashlib
import os
import re
import time
import unittest
import zipfile

import behaviours
import cases
import texts
from common import display, need
from runners import DosCase, FreeDos, Script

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


def updates(r):
    """(arrival time of the CR, count) of each update of a run on the
    console."""
    return [(r.times[m.start()], int(m.group(1)))
            for m in re.finditer(rb"\r( *\d+)", r.console) if len(m.group(1)) == 8]


def began(r):
    return r.times[0] if r.times else None


def ended(r):
    return r.times[-2] if r.console.endswith(b"\r\n") else None


# Room, above one tick, for the echo of a marker, the host's reading of COM1
# and a busy machine
SLACK = 0.05


def second_fraction(clock):
    """The fraction of a second of a TIME argument, as "12:00:00.80"."""
    return int(clock.rpartition(".")[2]) / 100


# A run started a fifth of a second before DOS's change of second is over
# soon after it: the cases run from there, unless they say otherwise.
QUICK = "12:00:00.80"
# where within DOS's second the timed runs start
STARTS = ["12:00:00.10", "12:00:00.40", "12:00:00.70"]
MIDNIGHT = "23:59:58.80"


def freedos():
    return FreeDos(ZIP, IMAGE, QUICK, os.path.join(BUILD, "FASTCLK.COM"))


class FreeDosShared(behaviours.Output, behaviours.Failures, unittest.TestCase):
    """The shared behaviours, in a boot of their own, the argument cases
    on DOS's clock sped up: every case that they run is asked for first,
    all at once."""

    @classmethod
    def setUpClass(cls):
        cls.runner = freedos()
        cls.runner.run(behaviours.planned(cls.runner))


class FreeDosOutput(unittest.TestCase):
    """With CTTY COM1 the console on the serial port: the host reads what
    the command writes on it byte for byte.  One boot, beside the shared
    behaviours' own; the failed writes run here again, as a full disk
    tells the DOS text's example of one."""

    @classmethod
    def setUpClass(cls):
        cls.runner = freedos()
        # (FreeDosShared times them: here they fill B: for the example, on
        # DOS's clock sped up)
        shared = [dataclasses.replace(case, env=cases.DOS_FAST)
                  for _, case in behaviours.failure_cases(cls.runner)]
        own = {"NAME": DosCase(Script(["countdown 3"]), clock=""),  # on DOS's clock as booted
               **{"S%d" % i: DosCase(["2"], clock=clock) for i, clock in enumerate(STARTS)},
               "MIDNIGHT": DosCase(["3"], clock=MIDNIGHT),
               # (the bytes alone, on DOS's clock sped up)
               "NEW": DosCase(["2"], "file", cases.DOS_FAST)}
        own["ADD"] = DosCase(["1"], ("add", len(shared) + list(own).index("NEW")),
                             cases.DOS_FAST)
        cls.clocks = {name: case.clock or None for name, case in own.items()}
        cls.clocks = {name: (QUICK if clock is None and name != "NAME" else clock)
                      for name, clock in cls.clocks.items()}
        # The DOS text's example that keeps the display in a file, with a
        # count of 1: on A:, and on the full B: (made full by the shared
        # full-disk case before it), on DOS's clock sped up.
        cls.text = dos_text()
        cls.logs = [lines for lines in texts.examples(cls.text) if texts.if_errorlevel(lines)]
        logged = {}
        for i, example in enumerate(cls.logs):
            (logged[i],) = texts.files_written(example)
            for name, where in [("LOG%d" % i, ""), ("LOGFULL%d" % i, "B:\\")]:
                cls.clocks[name] = QUICK
                own[name] = DosCase(Script(
                    [l.replace("> ", "> " + where, 1) if re.match(r"countdown \d+ > ", l) else l
                     for l in example], keep=[] if where else [logged[i]]), env=cases.DOS_FAST)
        results = cls.runner.run(shared + list(own.values()))
        cls.runs = dict(zip(own, results[len(shared):]))
        cls.files = {i: cls.runs["LOG%d" % i].files[name] for i, name in logged.items()}

    def run_of(self, name):
        if self.runs[name].status is None:
            self.fail("case %s did not come to its end" % name)
        return self.runs[name]

    def test_the_name_typed_in_full_runs_it(self):
        r = self.run_of("NAME")
        self.assertEqual(r.output, display(3, "\r\n"))
        self.assertEqual(r.status, 0)

    def test_exact_bytes_on_a_file_and_added_to_it(self):
        self.assertEqual(self.runs["ADD"].output, display(2, "\r\n") + display(1, "\r\n"))
        for name in ["NEW", "ADD"]:
            with self.subTest(name):
                r = self.run_of(name)
                self.assertEqual(r.console, b"", "nothing on the console")
                self.assertEqual(r.status, 0)

    def residuals(self, name):
        """How far from DOS's change of second each update of a run came,
        in seconds.  After TIME sets DOS's clock to h:m:s.ff, its second
        changes (1 - 0.ff) s later, and then every second, each within a
        tick: DOS sets its clock in ticks, and moves it in them.  DOS's
        clock as booted, the host's less a fraction of a second that the
        boot fixed, gives no such point: the run's first update does."""
        found = updates(self.run_of(name))
        self.assertTrue(found, name)
        if self.clocks[name] is None:
            change = found[0][0]
        else:
            change = self.run_of(name).marked + 1 - second_fraction(self.clocks[name])
            change += round(found[0][0] - change)
        return [t - (change + k) for k, (t, _) in enumerate(found)]

    def test_every_update_comes_within_a_tick_of_dos_change_of_second(self):
        for name in self.clocks:
            r = self.run_of(name)
            if updates(r):
                with self.subTest(name):
                    self.assertLess(updates(r)[0][0] - began(r), 1 + TICK + SLACK,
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
                took = ended(r) - began(r)
                start = second_fraction(clock) + began(r) - r.marked
                self.assertGreater(took, 1 - TICK - SLACK)
                self.assertLess(took, 2 + TICK + SLACK)
                self.assertLess(abs(took - (2 - start)), TICK + SLACK, "took %.3f s" % took)

    def test_the_console_shows_the_display_alone_each_value_as_it_comes(self):
        # nothing on the console but the display, each value on its own
        r = self.run_of("NAME")
        self.assertEqual(r.output, display(3, "\r\n"))
        times = [t for t, _ in updates(r)]
        for t0, t1 in zip(times, times[1:]):
            self.assertGreater(t1 - t0, 0.5, "an update came with the one before")

    def test_the_example_that_keeps_the_display_tells_a_full_disk(self):
        # its "if errorlevel" line: the message after a failed write alone
        self.assertTrue(self.logs)
        for i, example in enumerate(self.logs):
            with self.subTest(" / ".join(example)):
                _, said = texts.if_errorlevel(example)
                self.assertEqual(self.files[i], display(texts.count_of(example), "\r\n"))
                self.assertNotIn(said.encode(), self.run_of("LOG%d" % i).output)
                self.assertIn(said.encode(), self.run_of("LOGFULL%d" % i).output)

    def test_a_run_across_midnight_shows_one_value_per_second(self):
        r = self.run_of("MIDNIGHT")
        self.assertEqual(r.output, display(3, "\r\n"))
        self.assertEqual(r.status, 0)
        for k, residual in enumerate(self.residuals("MIDNIGHT")):
            self.assertLess(abs(residual), TICK + SLACK, "update %d" % k)


PROMPT = "Terminate batch file 'A:\\AUTOEXEC.BAT' (Yes/No/All) ?"


def stand_ins(lines):
    """A stand-in batch file for each command that the lines of a DOS
    example run but countdown, echo and if: it notes on COM1 that it ran."""
    return {word.upper() + ".BAT": ["ECHO @@ RAN > COM1"] for line in lines
            for word in texts.commands(line, "cmd")
            if word.lower() not in ("countdown", "echo", "if")}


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
        # First, before any BREAK command: the setting as FreeDOS starts,
        # as BREAK shows it, and a run with it.
        batch = {"SETTING": DosCase(Script(["BREAK > COM1"]), "screen", clock=""),
                 "C_BOOT": DosCase(["5"], "screen", before=["CLS"],
                                   during=cls.interrupter("ctrl-c", True))}
        for name, state, key in cls.KEYS:
            batch[name] = DosCase(["5"], "screen", before=["BREAK " + state, "CLS"],
                                  during=cls.interrupter(key, True))
        # Redirected to a file, from half a second before the change of
        # second, the key between the first value and the second.  With
        # BREAK OFF DOS does not look for a Ctrl-C until the console is
        # written to: the ECHO after the count, not the marker on COM1.
        batch["FILE_ON"] = DosCase(["5"], "file", clock="12:00:00.50",
                                   before=["BREAK ON", "CLS"],
                                   during=cls.interrupter("ctrl-c", False))
        batch["FILE_OFF"] = DosCase(
            Script(["COUNTDOW 2 > NOBREAK.TXT", "ECHO The count is over."], keep=["NOBREAK.TXT"]),
            "screen", clock="12:00:00.50", before=["BREAK OFF", "CLS"],
            during=cls.interrupter("ctrl-c", False))
        # Then the DOS text's examples that run a command after the count,
        # each as written in a batch file of its own, every such command a
        # stand-in batch file that notes on COM1 that it ran, with
        # FreeDOS's own BREAK ON: run out, and then with Ctrl-C, answered
        # Yes, the chance to stay in DOS.
        cls.text = dos_text()
        cls.pauses = [found for found in texts.examples(cls.text)
                      if stand_ins(found)]
        batches = {}
        for i, found in enumerate(cls.pauses):
            batches.update(stand_ins(found))
            batches["EX%d.BAT" % i] = found
            # (run out, it times nothing: on DOS's clock sped up)
            batch["RUN%d" % i] = DosCase(Script(["CALL EX%d.BAT" % i]), "screen",
                                         cases.DOS_FAST, before=["BREAK ON", "CLS"],
                                         timeout=10)
            batch["EX%d" % i] = DosCase(
                Script(["CALL EX%d.BAT" % i]), "screen", before=["BREAK ON", "CLS"],
                during=cls.interrupter("ctrl-c", True,
                                       prompt=PROMPT.replace("AUTOEXEC", "EX%d" % i),
                                       answer="y", first="%8d" % texts.count_of(found)),
                timeout=10)  # for a follow-up to come, were it run
        # Last, as they leave keys waiting: a key typed during a count
        # with BREAK ON, then Ctrl-Break, which ends it all the same, and
        # then Ctrl-C, which DOS does not see behind the key
        batch["TYPED_BREAK"] = DosCase(["3"], "screen", before=["BREAK ON", "CLS"],
                                       during=cls.typed_ahead("ctrl-pause"))
        batch["TYPED_AHEAD"] = DosCase(["3"], "screen", before=["BREAK ON", "CLS"],
                                       during=cls.typed_ahead("ctrl-c"))
        runner = freedos()
        results = dict(zip(batch, runner.run(list(batch.values()), batches)))
        cls.results = results
        cls.setting = results["SETTING"].output
        cls.seen = {name: dict(r.seen, status=r.status) if r.seen else {}
                    for name, r in results.items()}
        cls.ran = [(b"@@ RAN" in (results["RUN%d" % i].output or b""),
                    b"@@ RAN" in (results["EX%d" % i].output or b""))
                   for i in range(len(cls.pauses))]
        cls.file_on = results["FILE_ON"].output
        cls.file_off = results["FILE_OFF"].files["NOBREAK.TXT"]

    @staticmethod
    def typed_ahead(key):
        """Types x 0.4 s after the first value shows, and `key` 0.2 s
        later (x answers no prompt): when the count was over, or the
        prompt came, and the screen then; No to the prompt."""
        def type_ahead(boot, marker):
            seen = {}
            seen["first"], _ = boot.watch(lambda s: "%8d" % 3 in s, 2)
            time.sleep(max(0, (seen["first"] or time.time()) + 0.4 - time.time()))
            boot.key("x")
            time.sleep(0.2)
            boot.key(key)
            seen["key"] = time.time()
            seen["last"], _ = boot.watch(lambda s: "%8d" % 1 in s or PROMPT in s, 8)
            time.sleep(0.5)  # for a ^C, were it seen
            seen["screen"] = boot.screen()
            if PROMPT in seen["screen"]:
                boot.key("n")
            return seen
        return type_ahead

    @staticmethod
    def interrupter(key, on_screen, prompt=PROMPT, answer="n", first=FIRST):
        """Presses `key` during a run: 0.4 s after its first value shows on
        the screen, or 1 s after its first marker.  What was seen, by the
        host's clock: the first value, the key, the screen's change and the
        prompt, and the screen after."""
        def interrupt(boot, marker):
            seen = {}
            if on_screen:
                seen["first"], _ = boot.watch(lambda s: first in s, 2)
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
            return seen
        return interrupt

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

    def test_freedos_starts_with_break_on_and_ctrl_c_then_ends_at_once(self):
        shown = re.fullmatch(rb"\s*BREAK is (on|off)\s*", self.setting or b"")
        self.assertTrue(shown, "BREAK showed %r" % self.setting)
        self.assertEqual(shown[1], b"on")
        self.assertEqual(self.outcome("C_BOOT"), "at once")

    def test_ctrl_c_ends_it_as_break_says_on_the_console_and_redirected(self):
        measured = {(state, "console"): self.outcome(name)
                    for name, state, key in self.KEYS if key == "ctrl-c"}
        measured[("ON", "file")] = self.outcome("FILE_ON") if self.file_on == b"\r\n\r       5" \
            else None
        measured[("OFF", "file")] = self.outcome("FILE_OFF")
        self.assertEqual(measured, {("ON", "console"): "at once", ("ON", "file"): "at once",
                                    ("OFF", "console"): "next second",
                                    ("OFF", "file"): "its end"})

    def test_ctrl_break_does_what_ctrl_c_does(self):
        for c, pause in [("C_OFF", "BREAK_OFF"), ("C_ON", "BREAK_ON")]:
            self.assertIsNotNone(self.outcome(c), c)
            self.assertEqual(self.outcome(pause), self.outcome(c), pause)

    def test_the_screen_shows_dos_break_and_the_prompt_and_no_then_goes_on(self):
        for name in ["C_BOOT", *(name for name, _, _ in self.KEYS)]:
            with self.subTest(name):
                seen = self.seen[name]
                self.assertIn("screen", seen, "no prompt")
                self.assertEqual(seen["screen"][1:4],
                                 [self.FIRST + "^C", "Control-Break pressed.", PROMPT])
                self.assertEqual(seen["status"], 3)

    def test_a_key_typed_ahead_does_not_hide_a_ctrl_break_with_break_on(self):
        seen = self.seen["TYPED_BREAK"]
        self.assertTrue(seen.get("first"), "no count on the screen")
        self.assertLess(seen["last"] - seen["key"], 0.2, "not ended at once")
        self.assertEqual(seen["screen"][1:4],
                         ["%8d" % 3 + "^C", "Control-Break pressed.", PROMPT])
        self.assertEqual(seen["status"], 3)

    def test_a_key_typed_ahead_hides_a_later_ctrl_c_with_break_on(self):
        # the count runs to its end, with no ^C, and the shell goes on
        seen = self.seen["TYPED_AHEAD"]
        self.assertTrue(seen.get("first"), "no count on the screen")
        self.assertTrue(seen.get("last"), "the count did not run to its end")
        self.assertGreater(seen["last"] - seen["key"], 1, "ended at the Ctrl-C")
        # (the keys wait for whatever reads the keyboard next: the prompt
        # after the last case)
        self.assertEqual(seen["screen"][:2], ["", "%8d" % 1])
        self.assertEqual(seen["status"], 0)

    def test_each_example_that_pauses_runs_its_command_only_when_the_count_runs_out(self):
        self.assertTrue(self.pauses)
        for i, lines in enumerate(self.pauses):
            with self.subTest(" / ".join(lines)):
                self.assertIn("screen", self.seen["EX%d" % i], "no prompt")
                self.assertEqual(self.ran[i], (True, False), "(ran out, interrupted)")

    def test_redirected_with_break_off_the_count_goes_on_to_its_end(self):
        # and the shell meets the Ctrl-C after it
        seen = self.seen["FILE_OFF"]
        self.assertEqual(self.file_off, display(2, "\r\n"))
        self.assertIn("screen", seen, "no prompt")
        self.assertEqual(seen["status"], 0)


if __name__ == "__main__":
    unittest.main()
