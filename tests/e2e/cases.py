"""The cases that every platform's tests share, read from the files that
the unit tests include too: the argument rule from ../arguments.def, the
failed writes from ../failures.def, the exact outputs from
../outputs.def."""

import os
import re

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def _python(arguments):
    """C's literals in `arguments` as Python's: "..." as bytes, L"..." as
    text; both know the same escapes."""
    out, i = [], 0
    while i < len(arguments):
        wide = arguments.startswith('L"', i)
        if wide or arguments[i] == '"':
            start = i + 1 + wide
            end = start
            while arguments[end] != '"':
                end += 2 if arguments[end] == "\\" else 1
            out.append(('"%s"' if wide else 'b"%s"') % arguments[start:end])
            i = end + 1
        else:
            out.append(arguments[i])
            i += 1
    return "".join(out)


# The names that the files' rows use, as Python's values: the kinds of
# stdout as runners.Case takes them.
_NAMES = {
    "REPEAT": lambda text, times: text * times,
    "FULL": "full",
    "CLOSED": "closed",
    "LIMIT": lambda size: ("limit", size),
    "READ_ONLY": "read-only",
    "ROOM": lambda size: ("room", size),
    "UNREAD": None,
}


def _read(name):
    """Each line of the file `name` as (macro, its arguments evaluated)."""
    rows = []
    with open(os.path.join(FOLDER, name)) as f:
        for line in f:
            m = re.match(r"([A-Z]+)\((.*)\)\s*(//.*)?$", line.strip())
            if m:
                rows.append((m.group(1), eval("(%s,)" % _python(m.group(2)),  # noqa: S307
                                              dict(_NAMES))))
    return rows


_ARGUMENTS = _read("arguments.def")

# (count, argument): the rule itself
RULE = [row for kind, row in _ARGUMENTS if kind == "RULE"]
# (count, arguments): as the command gets them
ARGV = [(row[0], list(row[1:])) for kind, row in _ARGUMENTS if kind == "ARGV"]
# (count, argument): Windows's UTF-16 command line
WIDE = [row for kind, row in _ARGUMENTS if kind == "WIDE"]
# (count, tail, first argument): DOS's command tail
TAIL = [row for kind, row in _ARGUMENTS if kind == "TAIL"]


def shown(count):
    """The count as the command shows it: nothing for 0 or less."""
    return max(count, 0)


def arguments(most=None, text=False, wide=False, length=None):
    """(arguments, count shown) of the rule's and the argument lists' cases
    for a command line: those that count `most` at most (when a run takes
    real time); ASCII text alone when `text` (a command line of
    characters, not of bytes), with Windows's UTF-16 cases when `wide`; and
    no longer than `length` characters in all."""
    found = [([argument], count) for count, argument in RULE] + [
        (args, count) for count, args in ARGV]
    if text:
        found = [([a.decode("ascii") for a in args], count) for args, count in found
                 if all(a.isascii() for a in args)]
    if wide:
        found += [([argument], count) for count, argument in WIDE]
    return [(args, shown(count)) for args, count in found
            if (most is None or count <= most)
            and (length is None or sum(map(len, args)) <= length)]


def dos_tail(args):
    """The command tail that gives `args`: each quoted when it is empty or
    holds a space or a tab."""
    return "".join(" " + ('"%s"' % a if a == "" or " " in a or "\t" in a else a)
                   for a in args)


def tails(typeable, most=2):
    """(command tail, count shown) for a line of a batch file: the tails
    of the table, and the argument lists as tails, that count `most` at
    most, whose every character `typeable` lets such a line hold, and that
    start with a blank, as a tail typed after the command's name does."""
    found = [(tail.decode("latin-1"), count) for count, tail, _ in TAIL] + [
        (dos_tail(args), count) for args, count in arguments(text=True, length=100)]
    kept = []
    for tail, count in found:
        if (count <= most and all(map(typeable, tail)) and tail[:1] in ("", " ", "\t")
                and (tail, shown(count)) not in kept):
            kept.append((tail, shown(count)))
    return kept


# What a failed write gives, for each way that writing fails: (the way,
# count, stdout as runners.Case takes it, status, bytes of the display that
# the output then holds: None where nothing can be read back).
FAILURES = [(way.decode(), *rest) for _, (way, *rest) in _read("failures.def")]

# The exact outputs: each count's display, piece by piece, line breaks as
# "\n" (a platform of the DOS family writes CR LF for each).
OUTPUTS = {count: list(pieces) for _, (count, *pieces) in _read("outputs.def")}
