"""What the manual page and the Windows and DOS text tell their users,
read out of the texts as rendered, so that each claim is run as soon as it
is written: the arguments they say a count for, the exit statuses they name
with the case each is named for, the ERRORLEVEL that their batch files
test, and every other sentence that states what a user could see: how long
a run takes, what the line holds, what the examples do, what Ctrl-C does,
what each build runs on.  Each sentence of a text is read by one of the
readers below, or listed as stating nothing that a user could see to be
false, or as a fact of a platform that nothing here runs; a sentence that
is none of these fails the platform's inventory test.  The platform tests
run the claims against their own command."""

import os
import re
import shlex
import statistics
import subprocess
import tempfile

import runners
from common import TIMEOUT, display
from platforms import of_kind

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
PAGE = os.path.join(SOURCE, "man/countdown.1.in")


def project_version():
    """The version of the top CMakeLists.txt's project()."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(countdown VERSION ([\d.]+)", f.read())[1]


def page_source(version=None):
    """The manual page as the build makes it, with the project's version."""
    with open(PAGE, "rb") as f:
        return f.read().replace(b"@PROJECT_VERSION@", (version or project_version()).encode())


def manual_page():
    """The manual page as man shows it, plain, each paragraph on one line."""
    p = subprocess.run(["groff", "-mdoc", "-Tascii", "-P-c", "-P-b", "-P-u", "-rLL=4000n"],
                       input=page_source(), capture_output=True, check=True, timeout=TIMEOUT)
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


def blocks(text):
    """(heading, lines, example) for each paragraph and example of a
    rendered text: headings stand at the margin, the body at the least
    indentation of the rest, an example's lines deeper; a blank line, or a
    change between body and example, ends one."""
    lines = text.replace("\r\n", "\n").split("\n")
    body = min(len(l) - len(l.lstrip()) for l in lines if l.strip() and l[0].isspace())
    heading, found, block, example = "", [], [], False
    for line in lines + [""]:
        deeper = len(line) - len(line.lstrip()) > body
        if block and (not line.strip() or not line[0].isspace() or deeper != example):
            found.append((heading, block, example))
            block = []
        if line.strip() and not line[0].isspace():
            heading = line.strip()
        elif line.strip():
            block.append(line.strip())
            example = deeper
    return found


def paragraphs(text):
    """(heading, paragraph) for each paragraph of a rendered text, its
    lines joined into one; examples apart."""
    return [(heading, " ".join(lines)) for heading, lines, example in blocks(text)
            if not example]


def sentences(text):
    """(heading, sentence) for each sentence of the paragraphs of a text:
    a sentence ends at a full stop, a question or exclamation mark before a
    space, but not at the dots that stand for a name left out."""
    return [(heading, sentence) for heading, paragraph in paragraphs(text)
            for sentence in re.split(r"(?<=[.!?])(?<!\.\.\.)\s+", paragraph)]


# "ARGUMENT counts N", the argument bare, quoted as the page quotes a
# literal, or in double quotes, which the command line takes away; or
# "countdown TAIL counts N", with the command line as typed.
COUNTS = re.compile(r"""(?x) (?<!\S)
    (?: countdown (?P<tail> (?:\ (?:"[^"]*"|[^\s".,;:]+)){1,3} )
      | (?P<quoted> '[^']*' | "[^"]*" )
      | (?P<bare> [^\s"']+ ) )
    \ counts\ (?P<count> -?\d+ ) \b""")


def wrapped(value, bits):
    """The low `bits` bits of `value`, read as a signed number."""
    half = 1 << (bits - 1)
    return (value + half) % (1 << bits) - half


# The rules by which a sentence says the argument is read, each with the
# command tails that it makes a count for: (words, tails and counts).
RULES = [
    (r"(?i)leading spaces and tabs are skipped",
     lambda m: [(' " \t 2"', 2), (' " 2x"', 2)]),
    (r"(?i)\bone\s+'?\+'?\s+or\s+'?-'?\s+sign",
     lambda m: [(" +2", 2), (" -2", -2), (" ++2", 0), (" +-2", 0)]),
    (r"(?i)then decimal digits", lambda m: [(" 0x2", 0), (" 02", 2)]),
    (r"(?i)low (\d+) bits of the value, read as a signed number",
     lambda m: [(" %d" % v, wrapped(v, int(m[1]))) for v in (32770, 65538, -65534)]),
    (r"(?i)no argument, an? (?:empty or )?(?:non-numeric )?argument|no argument, an "
     r"argument that is not a number",
     lambda m: [("", 0), (' ""', 0), (" x", 0), (" 0", 0), (" -1", -1)]),
    (r"(?i)further arguments are ignored", lambda m: [(" 2 9", 2), (" 1 x", 1)]),
    (r"(?i)spaces and tabs separate arguments, and double quotes group them",
     lambda m: [(" 1\t9", 1), (' "1 9"', 1), (' " 2"', 2)]),
]


def count_claims(text):
    """(command tail as typed, count) for each "... counts N" of a text,
    and for each rule of reading the argument that it states: the tail as
    it follows the command's name, with its leading space."""
    claims = []
    for _, sentence in sentences(text):
        claims += read_counts(sentence)
    return list(dict.fromkeys(claims))


def read_counts(sentence):
    claims = []
    for m in COUNTS.finditer(sentence):
        tail = m["tail"] or " " + (m["quoted"] or m["bare"])
        claims.append((tail, int(m["count"])))
    for words, made in RULES:
        m = re.search(words, sentence)
        if m:
            claims += made(m)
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


def count_runs(text, runner, case, beside=()):
    """Runs each claim of count_claims() as `case(tail)` with `runner`, in
    sessions side by side, none longer than the longest claim, and the
    cases of `beside` in a session of their own beside them: the (claim,
    Finished) pairs, and what `beside` gave."""
    groups = sessions(count_claims(text))
    *ran, others = runners.side_by_side(runner, [*([case(tail) for tail, _ in group]
                                                   for group in groups), list(beside)])
    return [pair for group, results in zip(groups, ran) for pair in zip(group, results)], others


def check_counts(test, runs, newline):
    """Each claim of count_runs() shows the count claimed."""
    test.assertTrue(runs, "the text claims no count")
    for (tail, count), r in runs:
        with test.subTest(command="countdown" + tail):
            test.assertEqual(r.output, display(count, newline))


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
    section; and (N, sentence) for each "if errorlevel N".  What a sentence
    says of DOSBox is DOSBox's, not DOS's: the DOSBox readers take it."""
    statuses, tests = [], []
    for heading, sentence in sentences(text):
        found = read_statuses(heading, sentence)
        statuses += found[0]
        tests += found[1]
    return statuses, tests


def read_statuses(heading, sentence):
    statuses, tests = [], []
    if "DOSBox" in sentence:
        return statuses, tests
    tests += [(int(n), sentence) for n in IF_ERRORLEVEL.findall(sentence)]
    plain = IF_ERRORLEVEL.sub("", sentence)
    if not STATUS_WORDS.search(plain):
        return statuses, tests
    for clause in re.split(r";\s+|,\s+and\s+", plain):
        for m in STATUS.finditer(clause):
            statuses.append((case_of(clause, sentence, heading), int(m[1] or m[2]), sentence))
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


# Numbers as the texts write them in words
WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7,
         "eight": 8, "nine": 9, "ten": 10, "twenty": 20, "thirty": 30, "sixty": 60}


def number(word):
    return int(word) if word.isdigit() else WORDS[word.lower()]


def first(pattern, sentence):
    m = re.search(pattern, sentence)
    return [m] if m else []


def offset(expression):
    """N, N-1, N+1 and the like as the number added to N."""
    m = re.fullmatch(r"N\s*(?:([-+])\s*(\d+))?", expression.strip())
    return 0 if not m or not m[1] else int(m[1] + m[2])


# What the line holds, and how it is written, in the words of each text.
DISPLAY = (r"(?i)waits out .{0,40}changes of the clock's second|first writes a line break"
           r"|one less at each change|\b1 at the last|ends the line, leaving the 1 on the "
           r"screen and the cursor on the next line|nothing is shown before the first change "
           r"of second|\b0 is never shown")
# Ctrl-C under DOS: what ends the count, as a sentence tells it
OUTCOMES = [("at once", r"(?i)ends at once"),
            ("next second", r"(?i)ends at the next change of second|in place of showing the "
                            r"next value"),
            ("its end", r"(?i)goes on to its end")]


def read_outcome(heading, sentence):
    """(BREAK state or None, where, outcome) for each place a sentence of
    the CTRL-C section names: the console, a file, or both."""
    if heading != "CTRL-C":
        return []
    outcomes = [name for name, words in OUTCOMES if re.search(words, sentence)]
    if len(outcomes) != 1:
        return []
    states = set(re.findall(r"\bBREAK (ON|OFF)\b", sentence))
    state = states.pop() if len(states) == 1 else None
    places = [place for place, words in [("console", r"(?i)on the console"),
                                         ("file", r"(?i)redirected|to a file")]
              if re.search(words, sentence)] or ["console"]
    return [(state, place, outcomes[0]) for place in places]


# Each reader: its name, and what it makes of (heading, sentence): a list
# of claims, empty when the sentence is none of its.
READERS = {
    "counts": lambda h, s: read_counts(s),
    "statuses": lambda h, s: [c for found in read_statuses(h, s) for c in found],
    "field": lambda h, s: [number(m[1]) for m in first(
        r"(?i)right-aligned in a field of (\w+) characters", s)],
    "duration": lambda h, s: [(offset(m[1]), offset(m[2])) for m in first(
        r"(?i)a run of N takes (?:between |from )?(N[\s\d+-]*?) (?:and|to) (N[\s\d+-]*?) "
        r"seconds", s)],
    "display": lambda h, s: first(DISPLAY, s),
    "live": lambda h, s: first(r"(?i)each value reaches (?:it|the console, a file or a pipe)"
                               r" whole before the wait for the next begins", s),
    "quiet": lambda h, s: first(r"(?i)writes (?:only to standard output|no messages)", s),
    "prompt": lambda h, s: first(r"(?i)each value within microseconds of the change of "
                                 r"second", s),
    "busy": lambda h, s: first(r"(?i)busy poll of the clock, with no sleep between readings:"
                               r" a run keeps one processor core busy", s),
    "clock": lambda h, s: [set(m[1].split(" or ")) for m in first(
        r"(?i)when the clock is set ((?:back|forward)(?: or (?:back|forward))?), the next "
        r"value is shown at once", s)],
    "signals": lambda h, s: first(r"(?i)interrupted, with ctrl-c or by a closed pipe, it "
                                  r"dies by that signal and writes nothing more", s),
    "bytes": lambda h, s: [(int(m[1]), m[2], m[3]) for m in first(
        r"countdown (\d+) > (\S+) writes (.*(?:CR|LF|\"))", s)],
    "windows": lambda h, s: [m[1] for m in first(
        r"runs on Windows (\w+) or later, and needs no other file", s)],
    "zips": lambda h, s: [{zip_: set(map(int, re.findall(r"(\d+)-bit", bits)))
                           for zip_, bits in re.findall(
                               r"(%s) zip (?:runs )?on ((?:\d+-bit(?: and )?)+) "
                               % "|".join(p.processor for p in of_kind("windows")) +
                               r"Windows", s)}] if "zip" in s and "-bit Windows" in s else [],
    "look-alike": lambda h, s: first(r"(?i)characters that only look like digits, signs or "
                                     r"spaces, such as full-width digits, end the number", s),
    "run-from": lambda h, s: first(r"(?i)put it in a folder on the PATH, or run it from its "
                                   r"own folder", s),
    "windows-ctrl-c": lambda h, s: first(
        r"(?i)ctrl-c or ctrl-break ends countdown at once, as Windows ends any console "
        r"program, and nothing more is written, not even the closing line break", s),
    "processor": lambda h, s: [m[1] for m in first(
        r"\bon an? (8086|186|286|386|486|Pentium) or later", s)],
    "dos-version": lambda h, s: [tuple(map(int, m[1].split("."))) for m in first(
        r"MS-DOS (\d+\.\d+) or later", s)],
    "package": lambda h, s: [(m[1], m[2]) for m in first(
        r"install it from (\S+) as (\S+) in the FreeDOS directory", s)],
    "name": lambda h, s: [(number(m[1]), number(m[2])) for m in first(
        r"name has at most (\w+) letters, and DOS cuts a longer name typed at the prompt or "
        r"in a batch file to (\w+)", s)] + [m[1] for m in first(
            r"^runs (\w+)\.COM, as \1 \d+ does\.$", s)],
    "dos-tick": lambda h, s: [float(m[1]) for m in first(
        r"BIOS ticks of about (\d+) ms, so each value is shown within one tick of DOS's "
        r"change of second", s)],
    "full-disk": lambda h, s: first(r"full disk, which DOS reports by writing less than it "
                                    r"was given", s),
    "break-outcome": read_outcome,
    "break-default": lambda h, s: [(m[1], m[2]) for m in first(
        r"FreeDOS starts with BREAK (ON|OFF), and MS-DOS with BREAK (ON|OFF)", s)],
    "break-keys": lambda h, s: first(r"Ctrl-C or Ctrl-Break ends countdown in DOS's own way, "
                                     r"when DOS looks for them", s),
    "break-screen": lambda h, s: first(r"DOS shows \^C after the last value on the console, "
                                       r"and nothing more of countdown's output is written, "
                                       r"not even the closing line break", s),
    "batch-prompt": lambda h, s: [m[1] for m in first(r'FreeDOS asks "([^"]+)"', s)],
    "after-no": lambda h, s: [int(m[1]) for m in first(
        r"(?i)answered no, the batch file goes on; on FreeDOS, with ERRORLEVEL (\d+)", s)],
    "dosbox-full-disk": lambda h, s: [int(m[1]) for m in first(
        r"On a full disk, DOSBox reports every byte as written: countdown then ends with "
        r"ERRORLEVEL (\d+)", s)],
}

# Sentences that state nothing that a user could see to be false: what the
# command is called and how it is typed, which the checks run throughout.
NOTHING_TO_CHECK = [
    r"^\S+ -{1,2} show a count of seconds on one console line$",
    r"^countdown \[seconds\]$",
]

# Facts of a platform that nothing here runs, or of a case that nothing here
# makes, each with the reason; and what the units of the shared core run
# for every build (tests/unit_tests.cpp), which no end-to-end run can make.
PLATFORM_FACTS = [
    # Windows 7 (nothing here runs it): its clock, and the zip's import
    # table, which WindowsImports holds to Windows 7's kernel32
    (r"Windows 7's clock moves only at the system's timer tick, about 15\.6 ms by default, "
     r"so there each value can come up to one tick late", "Windows 7's timer tick"),
    (r"PowerShell runs a program from the current folder only by its path, so there, in "
     r"countdown\.exe's own folder, type \.\\countdown 10", "PowerShell is not here"),
    (r"In cmd\.exe, && runs the next command only after ERRORLEVEL 0, and \|\| only after any "
     r"other; in PowerShell the status is \$LASTEXITCODE",
     "Wine's cmd.exe (8.0) runs what follows && and || whatever the status, and PowerShell "
     "is not here"),
    (r'In a batch file, cmd\.exe then asks "Terminate batch job \(Y/N\)\?"',
     "Wine sends no Ctrl-C to a batch file's cmd.exe"),
    (r"DOSBox passes no Ctrl-C or Ctrl-Break to a program: there a count ends only at its "
     r"end, or when the DOSBox window is closed", "DOSBox takes no key from the tests"),
    (r"DOSBox does not hold a pipe's output back: countdown 4 \| more shows the count as it "
     r"goes", "DOSBox's screen cannot be read here"),
    (r"DOS runs the programs of a pipe one after the other, through a temporary file: "
     r"countdown 10 \| more shows nothing until the count is over, and then all of it at "
     r"once", "the FreeDOS floppy has no MORE"),
    (r"A change of second that passes while a value is being written is not counted, and "
     r"nothing catches up", "the units: a write that outlasts a second"),
    (r"when the clock is set back or forward, the next value is shown at once",
     "the units, for the Windows and DOS builds' core: DOS's clock and Windows's cannot be "
     "stepped under a running program here"),
]


def unread(text, readers):
    """The sentences of a text that none of `readers` (names of READERS)
    reads and that neither list holds; and the examples, when "examples"
    is not among them."""
    left = []
    described = {description for _, description, _, _ in examples(text)}
    for heading, sentence in sentences(text):
        if "examples" in readers and sentence in described:
            continue
        if not any(READERS[name](heading, sentence) for name in readers if name in READERS) and not any(
                re.search(words, sentence) for words in NOTHING_TO_CHECK) and not any(
                re.search(words, sentence) for words, _ in PLATFORM_FACTS):
            left.append(sentence)
    if "examples" not in readers:
        left += [" / ".join(lines) for _, lines, example in blocks(text) if example]
    return left


def claims(text, reader):
    """What the reader `reader` reads in the sentences of a text, in order."""
    return [claim for heading, sentence in sentences(text)
            for claim in READERS[reader](heading, sentence)]


def check_inventory(test, text, readers):
    """Every sentence of the text is read by one of `readers`, the ones the
    platform's tests run, or listed above."""
    test.assertEqual(unread(text, set(readers)), [])


def check_field(test, text, output):
    """The width that the text gives the field is that of each update of
    `output`, right-aligned: spaces on the left."""
    widths = claims(text, "field")
    test.assertTrue(widths, "the text gives no field's width")
    updates = re.findall(rb"\r(?!\n)[^\r\n]*", output)
    test.assertTrue(updates)
    for width in widths:
        for u in updates:
            test.assertRegex(u, rb"^\r *[1-9]\d*$")
            test.assertEqual(len(u) - 1, width, u)


def check_durations(test, text, runs, slack=0.05):
    """Each (count, seconds) of `runs` took as long as the text says a run
    of that count takes."""
    bounds = claims(text, "duration")
    test.assertTrue(bounds, "the text says nothing of how long a run takes")
    for low, high in bounds:
        for count, took in runs:
            with test.subTest(count=count, took=took):
                test.assertGreaterEqual(took, count + low - slack)
                test.assertLessEqual(took, count + high + slack)


def check_prompt(test, text, lateness):
    """Each value came within microseconds, as the text says: a median of
    `lateness` (seconds after the change of second) below 2 ms, for a busy
    machine."""
    if claims(text, "prompt"):
        test.assertLess(statistics.median(lateness), 0.002, "values come late")


def check_busy(test, text, cpu, elapsed):
    """A run kept one core busy: its processor time near its length."""
    if claims(text, "busy"):
        test.assertGreater(cpu, 0.8 * elapsed, "the wait is no busy poll")


def check_bytes(test, text, written):
    """The bytes of each "countdown N > FILE writes ..." of the text are
    what `written(N, FILE)` read from that file after that command line."""
    found = claims(text, "bytes")
    test.assertTrue(found, "the text shows no bytes")
    for count, name, words in found:
        said = b"".join({"CR": b"\r", "LF": b"\n"}.get(w, w.strip('"').encode())
                        for w in re.findall(r'CR|LF|"[^"]*"', words))
        test.assertEqual(written(count, name), said, words)


def check_break(test, text, measured, default):
    """What the text says that Ctrl-C does under DOS, with BREAK ON and OFF,
    on the console and redirected, is what `measured` ((BREAK state, place)
    to the outcome seen) holds; and the default that it names for FreeDOS
    is `default`, the state that the floppy's BREAK shows as booted, whose
    console run ends as that state's does."""
    said, state = {}, None
    for heading, sentence in sentences(text):
        for named, place, outcome in read_outcome(heading, sentence):
            state = named or state
            test.assertIsNotNone(state, "no BREAK setting named for: " + sentence)
            said[(state, place)] = outcome
    test.assertEqual(said, {key: measured[key] for key in said})
    test.assertEqual(set(said), {("ON", "console"), ("ON", "file"), ("OFF", "console"),
                                 ("OFF", "file")})
    defaults = claims(text, "break-default")
    test.assertTrue(defaults, "the text names no BREAK setting that FreeDOS starts with")
    for freedos, _ in defaults:
        test.assertEqual(freedos, default)
        test.assertEqual(measured[("boot", "console")], said[(freedos, "console")])


def examples(text):
    """(heading, description, lines, count) of each example of a text: the
    description the sentence before it, the count its countdown's."""
    found, before = [], ""
    for heading, lines, example in blocks(text):
        if example:
            counts = [int(m[1]) for line in lines for m in [re.search(r"^countdown (\d+)", line)]
                      if m]
            found.append((heading, before, lines, counts[0] if counts else None))
        else:
            before = re.split(r"(?<=[.!?])\s+", " ".join(lines))[-1]
    return found


def check_example_words(test, description, lines, count):
    """The seconds that an example's description and its echo name are
    those that its countdown counts."""
    named = [number(m) for m in re.findall(r"(?i)\b(\w+) seconds\b",
                                           " ".join([description, *lines]))]
    test.assertEqual(set(named), {count} if named else set(), description)


def example_script(lines, count, stubs):
    """The lines of an example with `count` for its count, each command
    of `stubs` (a name to what stands in for it) in place of the one that
    it names, at the start of a line or after && or ||."""
    script = []
    for line in lines:
        line = re.sub(r"^countdown \d+", "countdown %d" % count, line)
        for name, stub in stubs.items():
            line = re.sub(r"(^|&& |\|\| )%s\b.*$" % re.escape(name), r"\g<1>" + stub, line)
        script.append(line)
    return script


# What each example's description promises, by its words: a pause whose
# next command runs only when the count runs out; the display kept in a
# file; the command run as typed.
EXAMPLE_KINDS = [("pause", r"(?i)with a chance to (?:interrupt|stop|stay)"),
                 ("log", r"(?i)keep (?:a log of )?the display"),
                 ("run", r"(?i)run it from its own folder|cuts a longer name")]


def example_kind(description):
    kinds = [kind for kind, words in EXAMPLE_KINDS if re.search(words, description)]
    return kinds[0] if len(kinds) == 1 else None


def files_written(lines):
    """The files that an example's countdown writes its display to."""
    return re.findall(r"^countdown \d+ > (\S+)", "\n".join(lines), re.M)


def follow_up(lines):
    """The command that an example runs after its countdown: after && or
    || on its line, else the next line's."""
    for i, line in enumerate(lines):
        if re.match(r"countdown \d+", line):
            m = re.search(r"(?:&&|\|\|)\s*(\S+)", line)
            if m:
                return m[1]
            return lines[i + 1].split()[0] if i + 1 < len(lines) else None
    return None


def check_page_header(test, shown, version):
    """The manual page as man shows it: no "BSD" in its header or footer,
    and the command with its version in the footer."""
    lines = [line for line in shown.splitlines() if line.strip()]
    test.assertTrue(lines, "man shows nothing")
    for line in lines[0], lines[-1]:
        test.assertNotIn("BSD", line)
    test.assertRegex(lines[-1], r"^countdown %s\s" % re.escape(version))
