"""COUNTDOW.COM under DOSBox."""

import dataclasses
import os
import shutil
import subprocess
import tempfile

import cases
from common import TIMEOUT, need

from .base import Finished, Script, Tail, command_tail, read_file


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
    program, and gives no times of its runs: so with FASTCLK.COM
    (`fastclk`) every case runs on DOS's clock `speed` times fast, as
    cases.DOS_FAST asks for."""

    newline = "\r\n"
    # (DOSBox keeps pace with its timer at that rate)
    speed = 256

    def __init__(self, com, launch=None, fastclk=None):
        self.com, self.launch, self.fastclk = com, launch, fastclk
        self.stdouts = ("file", *(("closed", "read-only") if launch else ()))

    def arguments(self):
        """The shared table's cases as command tails of a line of a batch
        file, which cannot hold a CR or a LF; DOSBox drops the other
        control characters but the tab from it, and an unclosed quote would
        take its redirection into the tail (the unit tests have them all).
        On DOS's clock sped up: they time nothing; counts up to 12."""
        need(self.fastclk or "FASTCLK.COM")
        return [dataclasses.replace(p, args=[Tail(p.args)]) for p in
                cases.tails(lambda c: c == "\t" or " " <= c <= "~", most=12)
                if p.args.count('"') % 2 == 0], cases.DOS_FAST

    def left_out(self):
        """The rows of the shared tables that DOSBox does not run, by
        reason."""
        def tail(row):
            return cases.tail_of(row) or ""
        return dict([*cases.DOS_SHELL, (
            "a batch line holds no CR or LF, and DOSBox drops the other control "
            "characters but the tab",
            lambda row: any(c != "\t" and not " " <= c <= "~" for c in tail(row))), (
            "a tail typed after the command's name starts with a blank",
            lambda row: tail(row)[:1] not in ("", " ", "\t")), (
            "an unclosed quote takes the redirection into the tail",
            lambda row: tail(row).count('"') % 2 == 1), (
            "DOSBox reports no full disk, and makes no disk with room",
            lambda row: cases.of_kind(row, "full", "room")), (
            "a file that takes some bytes only: a Linux process's size limit",
            lambda row: cases.of_kind(row, "limit")), (
            "a closed stdout or one for reading only: LAUNCH.COM's, not here",
            lambda row: not self.launch and cases.of_kind(row, "closed", "read-only"))])

    def run(self, batch, name="COUNTDOW"):
        """Runs the cases of `batch` in one session, each as `name` and its
        command tail, or as its Script."""
        with tempfile.TemporaryDirectory() as drive:
            shutil.copy(self.com, drive)
            for helper in (self.launch, self.fastclk):
                if helper:
                    shutil.copy(helper, drive)
            lines = ["echo x>RO.TXT"]
            if self.fastclk:
                lines.append("FASTCLK %d" % self.speed)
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
                                                for file in case.keep}))
                else:
                    # LAUNCH.COM: DOS's termination type (0, normal), then the status
                    ending, _, code = (status or b"").partition(b" ")
                    output = read_file(drive, "RO.TXT") if case.stdout == "read-only" else None
                    results.append(Finished(int(code) if ending == b"0" else None,
                                            output and output[len(b"x\r\n"):]))
            return results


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

