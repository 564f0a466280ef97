"""The cases that every platform's tests share: the rows of the tables
that the unit tests include too (../arguments.def, ../failures.def,
../outputs.def), as the compiler read them.  The build dumps them
(../tables_dump.cpp) to the file that COUNTDOWN_TABLES names, as CTest
sets it; each row keeps its file and line, which name it."""

import dataclasses
import json
import os
import re

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


@dataclasses.dataclass(frozen=True)
class Row:
    """A row of a table: its file and line."""

    file: str
    line: int

    @property
    def name(self):
        return "%s:%d" % (self.file, self.line)


@dataclasses.dataclass(frozen=True)
class Rule(Row):
    """RULE(count, argument): the rule itself, on one argument (bytes)."""

    count: int
    argument: bytes


@dataclasses.dataclass(frozen=True)
class Argv(Row):
    """ARGV(count, argument...): the arguments as the command gets them."""

    count: int
    arguments: tuple


@dataclasses.dataclass(frozen=True)
class Wide(Row):
    """WIDE(count, argument): Windows's UTF-16 command line (text)."""

    count: int
    argument: str


@dataclasses.dataclass(frozen=True)
class DosTail(Row):
    """TAIL(count, tail, argument): DOS's command tail, and its first
    argument (bytes)."""

    count: int
    tail: bytes
    argument: bytes


@dataclasses.dataclass(frozen=True)
class Failure(Row):
    """FAILURE(way, count, stdout, status, kept): a way that writing fails,
    its stdout as runners.Case takes it, and the bytes of the count's
    display that the output then holds (None where nothing can be read
    back)."""

    way: str
    count: int
    stdout: object
    status: int
    kept: int


@dataclasses.dataclass(frozen=True)
class Output(Row):
    """OUTPUT(count, piece...): a count's display, piece by piece, line
    breaks as "\n" (a platform of the DOS family writes CR LF for each)."""

    count: int
    pieces: tuple


# The kinds of stdout of the failures' table as runners.Case takes them
_STDOUTS = {"full": lambda _: "full", "closed": lambda _: "closed",
            "limit": lambda size: ("limit", size), "read_only": lambda _: "read-only",
            "room": lambda size: ("room", size)}


def _load():
    path = os.environ.get("COUNTDOWN_TABLES")
    if not path:
        raise RuntimeError("COUNTDOWN_TABLES is not set: it names the build's tests/tables.json, "
                           "as CTest sets it")
    with open(path) as f:
        dump = json.load(f)
    tables = {}
    for file, made in [("arguments.def", {
            "RULE": lambda r: Rule(file, r["line"], r["count"], bytes.fromhex(r["argument"])),
            "ARGV": lambda r: Argv(file, r["line"], r["count"],
                                   tuple(map(bytes.fromhex, r["arguments"]))),
            "WIDE": lambda r: Wide(file, r["line"], r["count"], "".join(map(chr, r["argument"]))),
            "TAIL": lambda r: DosTail(file, r["line"], r["count"], bytes.fromhex(r["tail"]),
                                      bytes.fromhex(r["argument"]))}),
                       ("failures.def", {
            "FAILURE": lambda r: Failure(file, r["line"], bytes.fromhex(r["way"]).decode(),
                                         r["count"], _STDOUTS[r["stdout"][0]](r["stdout"][1]),
                                         r["status"], r["kept"])}),
                       ("outputs.def", {
            "OUTPUT": lambda r: Output(file, r["line"], r["count"],
                                       tuple(map(bytes.fromhex, r["pieces"])))})]:
        rows = {kind: [make(r) for r in dump[file][kind]] for kind, make in made.items()}
        # as many rows as the unit tests have, and as the file holds
        found = sum(map(len, rows.values()))
        with open(os.path.join(FOLDER, file)) as f:
            written = sum(1 for line in f if re.match(r"(%s)\(" % "|".join(made), line))
        if not found == dump[file]["rows"] == written:
            raise RuntimeError("%s: %d rows read from %s, %d dumped, %d in the file"
                               % (file, found, path, dump[file]["rows"], written))
        tables.update(rows)
    return tables


_TABLES = _load()

RULE = _TABLES["RULE"]
ARGV = _TABLES["ARGV"]
WIDE = _TABLES["WIDE"]
TAIL = _TABLES["TAIL"]
FAILURES = _TABLES["FAILURE"]
# each count's display, piece by piece
OUTPUTS = {row.count: list(row.pieces) for row in _TABLES["OUTPUT"]}
# every row of the tables that a runner runs or leaves out
ROWS = [*RULE, *ARGV, *WIDE, *TAIL, *FAILURES, *_TABLES["OUTPUT"]]


@dataclasses.dataclass
class Planned:
    """A run that rows of the tables ask for: its arguments, the count it
    shows, and the rows."""

    args: list
    count: int
    rows: tuple


def shown(count):
    """The count as the command shows it: nothing for 0 or less."""
    return max(count, 0)


def arguments(most=None, text=False, wide=False, length=None):
    """The Planned runs of the rule's and the argument lists' rows for a
    command line: those that count `most` at most (when a run takes real
    time); ASCII text alone when `text` (a command line of characters, not
    of bytes), with Windows's UTF-16 rows when `wide`; and no longer than
    `length` characters in all."""
    found = [([row.argument], row.count, row) for row in RULE] + [
        (list(row.arguments), row.count, row) for row in ARGV]
    if text:
        found = [([a.decode("ascii") for a in args], count, row) for args, count, row in found
                 if all(a.isascii() for a in args)]
    if wide:
        found += [([row.argument], row.count, row) for row in WIDE]
    return [Planned(args, shown(count), (row,)) for args, count, row in found
            if (most is None or count <= most)
            and (length is None or sum(map(len, args)) <= length)]


def dos_tail(args):
    """The command tail that gives `args`: each quoted when it is empty or
    holds a space or a tab."""
    return "".join(" " + ('"%s"' % a if a == "" or " " in a or "\t" in a else a)
                   for a in args)


def tails(typeable, most=2):
    """The Planned runs, each with its command tail as `args`, for a line
    of a batch file: the tails of the table, and the argument lists as
    tails, that count `most` at most, whose every character `typeable`
    lets such a line hold, and that start with a blank, as a tail typed
    after the command's name does; rows of the same tail and count run
    once."""
    found = [(row.tail.decode("latin-1"), row.count, (row,)) for row in TAIL] + [
        (dos_tail(p.args), p.count, p.rows) for p in arguments(text=True, length=100)]
    kept = {}
    for tail, count, rows in found:
        if count <= most and all(map(typeable, tail)) and tail[:1] in ("", " ", "\t"):
            planned = kept.setdefault((tail, shown(count)), Planned(tail, shown(count), ()))
            planned.rows += rows
    return list(kept.values())


# What the runners' reasons for leaving rows out read of a row
def argument_lists(row):
    """The arguments of a rule's or an argument list's row; None for
    another row."""
    if isinstance(row, Rule):
        return [row.argument]
    if isinstance(row, Argv):
        return list(row.arguments)
    return None


def count_of(row):
    """The count that a row's run takes, in seconds; None for a row that
    runs no count of its own."""
    return None if isinstance(row, Failure) else row.count


def beyond_ascii(row):
    """A rule's or an argument list's row with a byte beyond ASCII."""
    return any(not a.isascii() for a in argument_lists(row) or [])


def tail_of(row):
    """The command tail that runs a row on DOS: a tail's own, or the
    argument list's; None for another row, or one beyond ASCII."""
    if isinstance(row, DosTail):
        return row.tail.decode("latin-1")
    if argument_lists(row) is None or beyond_ascii(row):
        return None
    return dos_tail([a.decode("ascii") for a in argument_lists(row)])


def longer_than(row, length):
    """A rule's or an argument list's row of more than `length` characters."""
    return sum(map(len, argument_lists(row) or [])) > length


def of_kind(row, *kinds):
    """A row of one of the tables' `kinds`: "RULE", "ARGV", "WIDE",
    "TAIL", "OUTPUT", or a kind of stdout of the failures' table ("full",
    "limit"...)."""
    kind = {Rule: "RULE", Argv: "ARGV", Wide: "WIDE", DosTail: "TAIL",
            Output: "OUTPUT"}.get(type(row))
    if isinstance(row, Failure):
        kind = row.stdout[0] if isinstance(row.stdout, tuple) else row.stdout
    return kind in kinds


def longer_than_real_time(row, most):
    """A row whose run counts more than `most` seconds: too long where a
    run takes real time."""
    return count_of(row) is not None and count_of(row) > most


# what a runner may leave out for any platform: another platform's rows
WINDOWS_ALONE = ("UTF-16 command lines: Windows's alone", lambda row: of_kind(row, "WIDE"))
DOS_ALONE = ("command tails and disks with room: DOS's alone",
             lambda row: of_kind(row, "TAIL", "room"))
# The environment of a DOS runner's case that times nothing: it runs on
# DOS's clock sped up (../dos/fastclk.cpp), as far as the runner's DOS
# keeps pace
DOS_FAST = {"DOS_CLOCK": "fast"}
# what every DOS leaves out, under DOSBox and on FreeDOS alike: each row
# runs typed in a batch file, on DOS's clock sped up
DOS_SHELL = [WINDOWS_ALONE, (
    "counts above 12: long even on DOS's clock sped up",
    lambda row: longer_than_real_time(row, 12)), (
    "bytes beyond ASCII: the argument lists typed as text", beyond_ascii), (
    "beyond 100 characters: DOS's command tail holds 127",
    lambda row: longer_than(row, 100))]
