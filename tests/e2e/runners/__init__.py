"""Each place where the tests run the command, behind one interface, a
module for each: a runner takes the executable it runs, runs a batch of
cases, and gives for each its status, its bytes and when they came.

    runner.run([Case(["2"], "pipe"), ...])  -> [Finished, ...]
    runner.newline                           -> "\\n" or "\\r\\n"
    runner.stdouts                           -> the kinds of stdout it takes
    runner.arguments()                       -> ([cases.Planned, ...], env)
    runner.left_out()                        -> {reason: row -> bool}

arguments() gives the runs of the shared argument rows that the runner
makes, and the environment they take; left_out() names, by reason, every
row of the shared tables that it does not run (behaviours.check_rows()
holds the two to each other).

The places: linux (Linux, native or under qemu-user), wine (Wine),
empty_root (EmptyRoot: a static executable with nothing beside it),
dosbox (DosBox) and freedos (FreeDos, under qemu-system-i386); base holds
what they share.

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

from .base import (Case, Finished, Runner, Script, Tail, command_tail, default_sigint,
                   file_size_limit, read_file, side_by_side, takes, typed, write_batch)
from .dosbox import DosBox, dosbox
from .empty_root import EmptyRoot
from .freedos import Boot, DosCase, DosFinished, FreeDos
from .linux import Linux
from .wine import Wine

__all__ = ["Boot", "Case", "DosBox", "DosCase", "DosFinished", "EmptyRoot", "Finished",
           "FreeDos", "Linux", "Runner", "Script", "Tail", "Wine", "command_tail",
           "default_sigint", "dosbox", "file_size_limit", "read_file", "side_by_side",
           "takes", "typed", "write_batch"]
