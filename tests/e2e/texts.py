"""What the manual page and the Windows and DOS text tell their users,
read out of the texts as rendered, so that each claim is run as soon as it
is written: the arguments they say a count for, the exit statuses they name
with the case each is named for, and the ERRORLEVEL that their batch files
test.  The platform tests run them against their own command."""

import os
import re
import shlex
import subprocess
import tempfile

from common import TIMEOUT

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
PAGE = os.path.join(SOURCE, "man/countdown.1")


def manual_page():
    """The manual page as man shows it, plain, each paragraph on one line."""
    p = subprocess.run(["groff", "-mdoc", "-Tascii", "-P-c", "-P-b", "-P-u", "-rLL=4000n",
                        PAGE], capture_output=True, check=True, timeout=TIMEOUT)
    return p.stdout.decode("ascii")


def platform_text(platform):
    """The Windows or DOS text, made by packaging/page-text.cmake, as the
    release makes it."""
    with tempfile.TemporaryDirectory() as scratch:
        text = os.path.join(scratch, "text")
        subprocess.run(["cmake", "-DPAGE=" + os.path.join(SOURCE, "man/countdown.txt.roff"),
                        "-DPLATFORM=" + platform, "-DTEXT=" + text, "-P",
                        os.path.join(SOURCE, "packaging/page-text.cmake")],
                       capture_output=True, check=True, timeout=TIMEOUT)
        with open(text, "rb") as f:
            return f.read().decode("ascii")


def paragraphs(text):
    """(heading, paragraph) for each paragraph and example of a rendered
    text, its lines joined into one: headings stand at the margin, the rest
    is indented, and a blank line ends a paragraph."""
    heading, lines, found = "", [], []
    for line in text.replace("\r\n", "\n").split("\n") + [""]:
        if line.strip() and not line[0].isspace():
            heading = line.strip()
        elif line.strip():
            lines.append(line.strip())
            continue
        if lines:
            found.append((heading, " ".join(lines)))
            lines = []
    return found


# "ARGUMENT counts N", the argument bare, quoted as the page quotes a
# literal, or in double quotes, which the command line takes away; or
# "countdown TAIL counts N", with the command line as typed.
COUNTS = re.compile(r"""(?x) (?<!\S)
    (?: countdown (?P<tail> (?:\ (?:"[^"]*"|[^\s".,;:]+)){1,3} )
      | (?P<quoted> '[^']*' | "[^"]*" )
      | (?P<bare> [^\s"']+ ) )
    \ counts\ (?P<count> -?\d+ ) \b""")


def count_claims(text):
    """(command tail as typed, count) for each "... counts N" of a text:
    the tail as it follows the command's name, with its leading space."""
    claims = []
    for _, paragraph in paragraphs(text):
        for m in COUNTS.finditer(paragraph):
            tail = m["tail"] or " " + (m["quoted"] or m["bare"])
            claims.append((tail, int(m["count"])))
    return claims


def arguments(tail):
    """The arguments that a Unix shell makes of a command tail."""
    return shlex.split(tail)


def sessions(claims):
    """The claims in groups to run side by side, each group one after the
    other, none longer than the longest claim: they are waited out in real
    time."""
    longest = max([count for _, count in claims] + [0])
    groups = []
    for claim in sorted(claims, key=lambda c: -c[1]):
        for group in groups:
            if sum(max(c, 0) for _, c in group) + max(claim[1], 0) <= longest:
                group.append(claim)
                break
        else:
            groups.append([claim])
    return groups


# The cases that a status is named for, by the words that tell them.
CASES = [("interrupted", r"(?i)ctrl-c|ctrl-break|interrupt"),
         ("failed", r"(?i)could not|cannot|full disk|disk is full|fail|ends first"),
         ("written", r"(?i)was written|were written|all of its output")]
# A batch file's test of the status: "if [not] errorlevel N" holds for N
# or above.
IF_ERRORLEVEL = re.compile(r"(?i)\bif\s+(?:not\s+)?errorlevel\s+(\d+)")
STATUS_WORDS = re.compile(r"(?i)\bexit|\berrorlevel\b|\bstatus\b")
# A number named as a status: after "exits", "ERRORLEVEL", "status" and
# the like, or before "when"; but "ERRORLEVEL 1 or above" names a range
# that a test holds for.
STATUS = re.compile(r"""(?ix)
    \b(?:exits?|errorlevel|status|exit\ code|ends\ with)
    (?:\s+(?:is|of|then|with|errorlevel))* \s+ (-?\d+) \b (?!\s+or\s+(?:above|more|higher))
    | (?<![\w-]) (-?\d+) \s+ when \b""")


def case_of(*texts):
    """The one case that the first of `texts` to name one names: a clause,
    its sentence, its section's heading; None for none."""
    for text in texts:
        cases = {case for case, words in CASES if re.search(words, text)}
        if len(cases) == 1:
            return cases.pop()
    return None


def status_claims(text):
    """(case or None, status, sentence) for each exit status or ERRORLEVEL
    that a text names, the case told by the clause, its sentence or its
    section; and (N, sentence) for each "if errorlevel N"."""
    statuses, tests = [], []
    for heading, paragraph in paragraphs(text):
        for sentence in re.split(r"(?<=[.!?])\s+", paragraph):
            tests += [(int(n), sentence) for n in IF_ERRORLEVEL.findall(sentence)]
            plain = IF_ERRORLEVEL.sub("", sentence)
            if not STATUS_WORDS.search(plain):
                continue
            for clause in re.split(r";\s+|,\s+and\s+", plain):
                for m in STATUS.finditer(clause):
                    statuses.append((case_of(clause, sentence, heading),
                                     int(m[1] or m[2]), sentence))
    return statuses, tests


def check_statuses(test, text, given, untried=()):
    """Every status that `text` names is the one the command gives in that
    case, `given` mapping each case run to the statuses seen (each way of
    making it); one named for no case is one of them all; and each "if
    errorlevel N" holds after a failed write and not after a written one.
    A case in `untried` is one that the platform's tests cannot make."""
    statuses, tests = status_claims(text)
    test.assertTrue(statuses, "the text names no status")
    seen = {s for found in given.values() for s in found}
    for case, status, sentence in statuses:
        with test.subTest(case=case, status=status):
            if case is None:
                test.assertIn(status, seen, sentence)
            elif case not in untried:
                test.assertIn(case, given, "no test here makes the case of: " + sentence)
                test.assertEqual(set(given[case]), {status}, sentence)
    for level, sentence in tests:
        with test.subTest(errorlevel=level):
            test.assertTrue(all(s < level for s in given["written"]) and
                            all(s >= level for s in given["failed"]), sentence)


# What Windows and DOS users do not have.
UNIX_NAMES = re.compile(r"\b(?:chmod|sudo|man)\b|\./|/dev/")
