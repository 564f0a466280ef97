"""The texts that users read: the manual page and the Windows and DOS
texts, all rendered from man/countdown.roff by packaging/page-text.cmake,
which puts in every fact that the build or the tests' tables know.  What
the platforms' tests need of them: the texts as rendered, their example
blocks, which each platform runs as written, and the facts that the build
put in, which they hold to the program, and each text stating every one
of its facts (unstated()).  What a text says in words is no
business of these tests: each behaviour is tested once, in the platform's
own tests."""

import os
import re
import shlex
import subprocess
import tempfile

from common import TIMEOUT

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
ROFF = os.path.join(SOURCE, "man/countdown.roff")


def project_version():
    """The version of the top CMakeLists.txt's project()."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(countdown VERSION ([\d.]+)", f.read())[1]


def render(platform, source=SOURCE, **defines):
    """(text as bytes, facts) of man/countdown.roff rendered for `platform`
    by packaging/page-text.cmake, as the build renders it, from the
    sources in `source`; `defines`, the platform's own -D values."""
    with tempfile.TemporaryDirectory() as scratch:
        text, facts = os.path.join(scratch, "text"), os.path.join(scratch, "facts")
        defines = dict(SOURCE_DIR=source, PLATFORM=platform, TEXT=text, FACTS=facts,
                       VERSION=defines.pop("VERSION", None) or project_version(), **defines)
        p = subprocess.run(["cmake", *("-D%s=%s" % item for item in defines.items()), "-P",
                            os.path.join(SOURCE, "packaging/page-text.cmake")],
                           capture_output=True, timeout=TIMEOUT)
        if p.returncode:
            raise AssertionError(p.stdout + p.stderr)
        with open(text, "rb") as f:
            return f.read(), read_facts(facts)


def unstated(platform, **defines):
    """The facts that the text for `platform` is given to state and does
    not: rendered with each one marked in place of its value (MARKED),
    those whose mark the text does not show."""
    page, facts = render(platform, MARKED="ON", **defines)
    shown = (manual_page(page) if platform == "linux" else page.decode("ascii")).replace(
        "\r\n", "\n").replace("\n", " ")
    return [name for name in facts["stated"].split() if "@%s@" % name not in shown]


def page_source(version=None):
    """The manual page as the build makes it, with the project's version."""
    return render("linux", VERSION=version)[0]


def manual_page(page=None):
    """The manual page as man shows it, plain."""
    p = subprocess.run(["groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-ww"],
                       input=page or page_source(), capture_output=True, check=True,
                       timeout=TIMEOUT)
    assert p.stderr == b"", p.stderr
    return p.stdout.decode("ascii")


def read_facts(path):
    """The facts file that packaging/page-text.cmake wrote: name to value."""
    with open(path) as f:
        return dict(line.rstrip("\n").split(" ", 1) for line in f if line.strip())


def blocks(text):
    """(lines, example) for each paragraph and example of a rendered text:
    headings stand at the margin, the body at the least indentation of the
    rest, an example's lines deeper; a blank line, or a change between body
    and example, ends one."""
    lines = text.replace("\r\n", "\n").split("\n")
    body = min(len(l) - len(l.lstrip()) for l in lines if l.strip() and l[0].isspace())
    found, block, example = [], [], False
    for line in lines + [""]:
        deeper = len(line) - len(line.lstrip()) > body
        if block and (not line.strip() or not line[0].isspace() or deeper != example):
            found.append((block, example))
            block = []
        if line.strip() and line[0].isspace():
            block.append(line.strip())
            example = deeper
    return found


def examples(text):
    """The lines of each example block of a rendered text, as typed."""
    return [lines for lines, example in blocks(text) if example]


def commands(line, shell="sh"):
    """The command words of a line of a shell script (`shell` "sh") or a
    batch file ("cmd"): the first word of each command that it runs, after
    &&, ||, |, ; or & too, and after an `if [not] errorlevel N`; the words
    of a quoted string are none."""
    if shell == "sh":
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        parts, part = [], []
        for token in lexer:
            if token in ("&&", "||", "|", ";", "&"):
                parts.append(part)
                part = []
            else:
                part.append(token)
        parts.append(part)
    else:
        parts = [re.sub(r"(?i)^\s*if\s+(not\s+)?errorlevel\s+\d+\s+", "", part).split()
                 for part in re.split(r"&&|\|\||[|&]", line)]
    return [part[0] for part in parts if part]


def after_count(lines, shell="sh", own=("countdown", "echo", "tee", "if")):
    """The commands that an example runs after its countdown, in order:
    on its line after it, then on the lines after; the shell's own and
    countdown aside."""
    found, seen = [], False
    for line in lines:
        words = commands(line, shell)
        if "countdown" in words:
            seen = True
            words = words[words.index("countdown") + 1:]
        if seen:
            found += [w for w in words if w.lower() not in own]
    return found


def count_of(lines):
    """The count of an example's countdown."""
    (count,) = [int(m[1]) for line in lines for m in [re.search(r"countdown (\d+)", line)] if m]
    return count


def if_errorlevel(lines):
    """(N, message) of an example's `if errorlevel N echo message`."""
    found = [(int(m[1]), m[2]) for line in lines
             for m in [re.match(r"(?i)if\s+errorlevel\s+(\d+)\s+echo\s+(.*)$", line)] if m]
    return found[0] if found else None


def files_written(lines):
    """The files that an example's countdown writes its display to."""
    return re.findall(r"countdown \d+ *(?:>|\| *tee) *(\S+)", "\n".join(lines))


def check_page_header(test, shown, version):
    """The manual page as man shows it: no "BSD" in its header or footer,
    and the command with its version in the footer."""
    lines = [line for line in shown.splitlines() if line.strip()]
    test.assertTrue(lines, "man shows nothing")
    for line in lines[0], lines[-1]:
        test.assertNotIn("BSD", line)
    test.assertRegex(lines[-1], r"^countdown %s\s" % re.escape(version))


# The numbers that the source may type, each a fact that the build does
# not know: whatever else a text states as a number comes from the build
# or the tests' tables, so that it cannot drift from the program.
TYPED = [
    (r"^\.TH COUNTDOWN 1 ", "the manual's section"),
    (r"N\\-1", "a run of N takes from N-1 to N seconds: each timing test holds it"),
    (r"Windows 8 and later", "the first Windows with the precise clock (WindowsTiming)"),
    (r"Windows 7's clock", "the Windows whose clock moves at the timer tick"),
    (r"about 15\.6\\ ms", "Windows 7's default timer tick: no Windows 7 here"),
    (r"about 55\\ ms", "the BIOS tick, 65536 / 1193182 s (FreeDosOutput holds it)"),
    (r"PowerShell 5\.1|PowerShell 7\.4|PowerShell 7 on",
     "Microsoft's documentation of PowerShell: no PowerShell here"),
    (r"\\-1073741510", "STATUS_CONTROL_C_EXIT, Windows's own (WindowsCtrlC holds it)"),
    (r"ERRORLEVEL 3\.$", "FreeCOM's status after No (FreeDosCtrlC holds it)"),
    (r"DOSBox 0\.74", "the DOSBox whose ways the text tells (Debian 12's)"),
    (r"UTF-16", "an encoding's name"),
]


def typed_numbers(source):
    """The lines of a source of the texts that type a number outside an
    example block (which each platform runs as written) and outside the
    exceptions of TYPED: digits in the prose itself, or in a section's
    heading, with a string's name ("\\*[min.count]") and the comments
    aside."""
    found, example = [], False
    for number, line in enumerate(source.splitlines(), 1):
        if line.startswith(".EX"):
            example = True
        elif line.startswith(".EE"):
            example = False
        if example or line.startswith('.\\"'):
            continue
        if line.startswith(".") and not re.match(r"\.(?:if|ie|el)\b.*?\s[A-Za-z]|\.S[HS]\b|\.TH\b",
                                                  line):
            continue
        # a request that guards text: only its text
        text = re.sub(r"^\.(?:if|ie|el)\s+\S+\s*", "", line)
        text = re.sub(r"\\\*\[[^]]*\]|\\n\[[^]]*\]", "", text)
        for words, _ in TYPED:
            text = re.sub(words, "", text)
        if re.search(r"\d", text):
            found.append("%d: %s" % (number, line))
    return found


def check_plain_dos_text(test, data):
    """That `data`, a text for Windows or DOS users, is plain ASCII with
    CR LF line breaks, within 80 columns."""
    test.assertNotRegex(data, rb"[^\r]\n")
    test.assertNotRegex(data, rb"[^\r\n -~]")
    test.assertLessEqual(max(map(len, data.split(b"\r\n"))), 80)


# What Windows and DOS users do not have.
UNIX_NAMES = re.compile(r"\b(?:chmod|sudo|man)\b|\./|/dev/")
