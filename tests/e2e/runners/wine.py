"""A Windows build under Wine; the command lines typed into cmd.exe."""

import os
import shlex
import shutil
import subprocess
import tempfile

import cases

from .base import Finished, Runner, Script, read_file, typed, write_batch


class Wine(Runner):
    """countdown.exe under Wine, 64-bit or 32-bit, by its file: through files
    and pipes only, as on a pseudo-terminal Wine's console adds escape
    sequences of its own.  Wine hands it the Linux stdout: a full disk is
    Z:\\dev\\full."""

    newline = "\r\n"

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
        line holds at most 32767 characters.  With them, the UTF-16 rows,
        whose look-alikes of digits Windows's ANSI copy of the command
        line would turn into digits."""
        return cases.arguments(most=2, text=True, wide=True, length=1000), None

    @staticmethod
    def left_out():
        """The rows of the shared tables that Wine does not run, by
        reason."""
        return dict([cases.DOS_ALONE, (
            "counts above 2: real time",
            lambda row: cases.longer_than_real_time(row, 2)), (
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
                                         for name in case.keep}))
            return results

