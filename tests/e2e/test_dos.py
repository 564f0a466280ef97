"""End-to-end tests of COUNTDOW.COM under DOSBox, headless (runners.DosBox).
Each test runs one DOSBox session, with one batch file for all of its
cases, and reads what they left on the folder mounted as drive C:.  (DOSBox reports
no full disk, so a failed write is made on a handle that is closed or
opened for reading only, by LAUNCH.COM from the tests; the unit tests
check the short count of a full disk.)"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import behaviours
import runners
import texts
from common import TIMEOUT, display, files_under, need, read
from platforms import of_kind
from runners import Case, Script, dosbox, write_batch

BUILD = os.environ.get("COUNTDOWN_DOS_BUILD", "")
VERSION = os.environ.get("COUNTDOWN_VERSION", "")
COM = os.path.join(BUILD, "COUNTDOW.COM")
ZIP = os.path.join(BUILD, "COUNTDOW.ZIP")
REPOSITORY = os.path.join(os.path.dirname(__file__), "../..")
LAUNCH = os.path.join(BUILD, "LAUNCH.COM")
FASTCLK = os.path.join(BUILD, "FASTCLK.COM")


def setUpModule():
    need("dosbox")
    if not os.path.isfile(COM):
        need(COM if BUILD else "COUNTDOW.COM (configure with -DCOUNTDOWN_DOS_BUILD=...)")


def run_case(name, command):
    """Batch lines that run `command` with its output on NAME.TXT, and
    write its exit status to NAME.ST."""
    return ["%s > %s.TXT" % (command, name),
            "if errorlevel 1 echo failed>%s.ST" % name,
            "if not errorlevel 1 echo ok>%s.ST" % name]


# The processors that the DOS text may name, oldest first
PROCESSORS = ["8086", "186", "286", "386", "486", "Pentium"]
# What each processor after the 8086 added to what a .COM program runs,
# by objdump's names (AT&T, no size suffix); anything else not in the
# 8086's set is newer than the 386.
ADDED = {
    "186": "enter leave pusha popa bound ins outs",
    "286": "arpl lar lsl lgdt lidt lldt lmsw ltr sgdt sidt sldt smsw str verr verw clts",
    "386": "movzb movzw movsb movsw movzx movsx bt bts btr btc bsf bsr shld shrd cwtl cltd "
           "lfs lgs lss seto setno setb setae sete setne setbe seta sets setns setp setnp setl "
           "setge setle setg ud2 iret",
}
I8086 = set("""mov push pop xchg in out xlat lea lds les lahf sahf pushf popf add adc inc
    aaa daa sub sbb dec neg cmp aas das mul imul aam div idiv aad cbw cwd not shl sal shr sar
    rol ror rcl rcr and test or xor rep repz repnz movs cmps scas lods stos call jmp ret retf
    lret iret int into je jne jz jnz jl jnl jle jnle jg jge jb jnb jbe jnbe ja jae jp jnp jpe jpo
    jo jno js jns loop loopz loopnz loope loopne jcxz clc cmc stc cld std cli sti hlt wait
    lock nop esc""".split())


def base(mnemonic):
    """objdump's name without its size suffix (b, w, l) or far mark."""
    for name in (mnemonic, mnemonic[:-1], mnemonic[:-2]):
        if name in I8086 or any(name in ADDED[p].split() for p in ADDED):
            return name
    return mnemonic


def processor_needed(listing):
    """The newest processor of PROCESSORS that the instructions of an
    objdump listing of 16-bit code need, with the instruction that needs
    it; an instruction that no 386 runs gives None."""
    newest, why = 0, ""
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) < 3 or not fields[2].strip():
            continue
        code, instruction = fields[1].split(), fields[2].split()
        name = base(instruction[0])
        operands = " ".join(instruction[1:])
        if name in I8086:
            level = 0
        else:
            level = next((PROCESSORS.index(p) for p in ADDED if name in ADDED[p].split()), None)
        # 32-bit operands or addresses, the 386's segments, a jump's
        # 16-bit offset
        if ("66" in code[:2] or "67" in code[:2] or re.search(r"%e[a-z]{2}|%[fg]s", operands)
                or (code[0] == "0f" and name.startswith("j"))):
            level = max(level or 0, PROCESSORS.index("386")) if level is not None else None
        if level is None:
            return None, line.strip()
        if level > newest:
            newest, why = level, line.strip()
    return PROCESSORS[newest], why


def dos_version_needed(listing):
    """The oldest DOS that has every DOS function (int 21h) that an objdump
    listing calls, by the function number put in AH just before; None
    when one is not put there."""
    needed = (1, 0)
    lines = [line.split("\t") for line in listing.splitlines()]
    lines = [fields[2].strip() for fields in lines if len(fields) >= 3]
    for i, instruction in enumerate(lines):
        if instruction != "int    $0x21":
            continue
        for before in reversed(lines[max(0, i - 8):i]):
            m = re.match(r"mov\s+\$0x([0-9a-f]+),%(ah|ax|eax)$", before)
            if m:
                value = int(m[1], 16)
                function = value if m[2] == "ah" else value >> 8
                break
        else:
            return None
        # DOS 1 had up to 2Eh, DOS 2 up to 57h, DOS 3 up to 62h, 3.3 up to
        # 68h, DOS 4 up to 6Ch
        for last, version in [(0x2e, (1, 0)), (0x57, (2, 0)), (0x62, (3, 0)), (0x68, (3, 3)),
                              (0x6c, (4, 0)), (0xff, (7, 0))]:
            if function <= last:
                needed = max(needed, version)
                break
    return needed


def disassembly():
    """COUNTDOW.COM, the whole image, its data too, read as 16-bit code
    for the 386: stricter than its code alone."""
    return subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "data16,addr16",
                           COM], capture_output=True, check=True, timeout=TIMEOUT).stdout.decode()


class DosOutput(behaviours.Output, unittest.TestCase):
    runner = runners.DosBox(COM, fastclk=FASTCLK)

    def test_the_name_typed_in_full_runs_it(self):
        (r,) = self.runner.run([Case(["1"], "file")], name="countdown")
        self.assertEqual((r.output, r.status), (display(1, "\r\n"), 0))


class DosTiming(unittest.TestCase):
    def test_a_run_of_n_takes_between_n_minus_1_and_n_seconds(self):
        # From the host's clock: the times at which the files written
        # between the runs reached it, against a run of 0, which shows
        # what starting a program costs.
        counts = [0, 1, 3]
        with tempfile.TemporaryDirectory() as drive:
            shutil.copy(COM, drive)
            lines = ["echo x>T0"]
            for i, count in enumerate(counts):
                lines += ["COUNTDOW %d > N%d.TXT" % (count, i), "echo x>T%d" % (i + 1)]
            dosbox(drive, lines)
            marks = [os.stat(os.path.join(drive, "T%d" % i)).st_mtime
                     for i in range(len(counts) + 1)]
            for i, count in enumerate(counts):
                self.assertEqual(read(drive, "N%d.TXT" % i), display(count, "\r\n"))
        took = [b - a for a, b in zip(marks, marks[1:])]
        for count, t in zip(counts[1:], took[1:]):
            with self.subTest(count=count):
                # generous: DOSBox's clock is its own, in ticks of 55 ms
                self.assertGreater(t - took[0], count - 1 - 0.3)
                self.assertLess(t - took[0], count + 0.5)


class DosFailures(behaviours.Failures, unittest.TestCase):
    runner = runners.DosBox(COM, LAUNCH, FASTCLK)

    @classmethod
    def setUpClass(cls):
        need(LAUNCH)

    def test_launch_leaves_a_writable_handle_as_it_is(self):
        # what the failures above are told apart from: LAUNCH.COM runs
        # "COUNTDOW 2" with handle 1 as it is, and writes how it ended
        with tempfile.TemporaryDirectory() as drive:
            shutil.copy(COM, drive)
            shutil.copy(LAUNCH, drive)
            dosbox(drive, ["LAUNCH n OK.ST > OUT.TXT"])
            self.assertEqual(read(drive, "OK.ST"), b"0 0\r\n", "handle 1 as it is")
            self.assertEqual(read(drive, "OUT.TXT"), display(2, "\r\n"))


class DosText(unittest.TestCase):
    """The FreeDOS package's COUNTDOW.TXT, as the DOS build renders it: its
    examples run as written under DOSBox, as far as DOSBox can (no Ctrl-C,
    no full disk: FreeDOS runs those, test_freedos.py); and the facts that
    the build put in it, held to the program."""

    runner = runners.DosBox(COM, LAUNCH, FASTCLK)

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(ZIP) as z:
            cls.text = z.read("DOC/COUNTDOW/COUNTDOW.TXT").decode("ascii")
        cls.facts = texts.read_facts(os.path.join(BUILD, "COUNTDOW.FACTS"))

    def test_each_example_does_what_it_shows(self):
        # what each shows, by its shape: the display, on the console or in
        # the file it writes; no message of its "if errorlevel" after a
        # written one (DOSBox reports no full disk: FreeDOS runs that)
        found = [lines for lines in texts.examples(self.text)
                 if all(word.lower() in ("countdown", "echo", "if")
                        for line in lines for word in texts.commands(line, "cmd"))]
        self.assertTrue(found)
        results = self.runner.run([Case(Script(lines, keep=texts.files_written(lines)), "file")
                                   for lines in found])
        for lines, r in zip(found, results):
            with self.subTest(" / ".join(lines)):
                count = texts.count_of(lines)
                written = texts.files_written(lines)
                for name in written:
                    self.assertEqual(r.files[name], display(count, "\r\n"), name)
                if not written:
                    self.assertEqual(r.output, display(count, "\r\n"))
                self.assertEqual(r.status, 0)
                test = texts.if_errorlevel(lines)
                if test:
                    # (DOSBox makes the file of a redirection that an if
                    # does not run)
                    self.assertNotIn(test[1].encode(), r.output or b"")

    def test_each_example_runs_what_comes_after_its_count_when_it_runs_out(self):
        # each as written in a batch file of its own, called from another,
        # every command after the count a stand-in batch file that notes
        # that it ran; DOSBox passes no Ctrl-C (FreeDOS runs that).  On
        # DOS's clock sped up: they time nothing.
        found = [lines for lines in texts.examples(self.text)
                 if texts.after_count(lines, "cmd")]
        self.assertTrue(found)
        for lines in found:
            with self.subTest(" / ".join(lines)), tempfile.TemporaryDirectory() as drive:
                shutil.copy(COM, drive)
                shutil.copy(FASTCLK, drive)
                write_batch(drive, "EXAMPLE.BAT", lines)
                for word in texts.after_count(lines, "cmd"):
                    write_batch(drive, word.upper() + ".BAT", ["echo %s>> RAN.TXT" % word])
                dosbox(drive, ["FASTCLK %d" % runners.DosBox.speed, "CALL EXAMPLE.BAT",
                               "echo back> BACK.TXT"])
                self.assertEqual((read(drive, "RAN.TXT") or b"").split(),
                                 [w.encode() for w in texts.after_count(lines, "cmd")])
                self.assertEqual(read(drive, "BACK.TXT"), b"back\r\n")

    def test_it_runs_on_the_processor_and_the_dos_that_it_is_made_for(self):
        # the values that the build was made with, and that the text was
        # rendered from
        need("objdump")
        listing = disassembly()
        needed, why = processor_needed(listing)
        self.assertIsNotNone(needed, "no 386 runs: " + why)
        self.assertLessEqual(PROCESSORS.index(needed), PROCESSORS.index(self.facts["cpu"]), why)
        needed = dos_version_needed(listing)
        self.assertIsNotNone(needed, "a DOS call whose function is not put in AH before it")
        self.assertLessEqual(needed, tuple(map(int, self.facts["dos"].split("."))))

    def test_freedos_installs_it_where_the_text_says(self):
        self.assertEqual(self.facts["package"], os.path.basename(ZIP))
        with zipfile.ZipFile(ZIP) as z:
            self.assertIn(self.facts["installed"].replace("\\", "/"), z.namelist())

    def test_is_plain_dos_text_within_80_columns(self):
        texts.check_plain_dos_text(self, self.text.encode("ascii"))

    def test_names_no_unix_command_or_path(self):
        self.assertEqual(texts.UNIX_NAMES.findall(self.text), [])


class DosBoxWays(unittest.TestCase):
    """Where DOSBox is not DOS: what its section of the DOS text tells."""

    def test_a_full_disk_gives_the_errorlevel_that_the_text_says(self):
        facts = texts.read_facts(os.path.join(BUILD, "COUNTDOW.FACTS"))
        (r,) = runners.DosBox(COM, fastclk=FASTCLK).run([Case(Script(["countdown 1 > FULL.TXT"],
                                                    full=["FULL.TXT"]), "file")])
        self.assertEqual(r.status, int(facts["dosbox.full"]))

    def test_runs_nothing_after_a_pipe_and_has_no_more(self):
        with tempfile.TemporaryDirectory() as drive:
            shutil.copy(COM, drive)
            shutil.copy(FASTCLK, drive)
            dosbox(drive, ["FASTCLK %d" % runners.DosBox.speed,
                           "COUNTDOW 1 | ECHO piped> PIPED.TXT", "ECHO x> X.TXT",
                           "MORE < X.TXT > MORE.TXT"])
            self.assertNotIn(b"piped", read(drive, "PIPED.TXT") or b"")
            self.assertRegex(read(drive, "MORE.TXT"), rb"^Illegal command: MORE")


class DosPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need("unzip")
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.scratch.name, "root")
        cls.sources = os.path.join(cls.scratch.name, "sources")
        for z, folder in [(ZIP, cls.root),
                          (os.path.join(cls.root, "SOURCE/COUNTDOW/SOURCES.ZIP"), cls.sources)]:
            subprocess.run(["unzip", "-q", z, "-d", folder], check=True, timeout=TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def files(self, folder):
        return files_under(os.path.join(self.root, folder))

    def test_holds_what_freedos_installs(self):
        self.assertEqual(sorted(os.listdir(self.root)), ["APPINFO", "BIN", "DOC", "SOURCE"])
        self.assertEqual(self.files("APPINFO"), ["COUNTDOW.LSM"])
        self.assertEqual(self.files("BIN"), ["COUNTDOW.COM"])
        self.assertEqual(self.files("DOC"), ["COUNTDOW/COUNTDOW.TXT", "COUNTDOW/LICENSE.TXT"])
        self.assertEqual(self.files("SOURCE"), ["COUNTDOW/SOURCES.ZIP"])
        self.assertEqual(read(self.root, "BIN/COUNTDOW.COM"), read(BUILD, "COUNTDOW.COM"))

    def test_every_path_is_an_8_3_name(self):
        with zipfile.ZipFile(ZIP) as z:
            names = z.namelist()
        self.assertEqual(names, ["APPINFO/COUNTDOW.LSM", "BIN/COUNTDOW.COM",
                                 "DOC/COUNTDOW/COUNTDOW.TXT", "DOC/COUNTDOW/LICENSE.TXT",
                                 "SOURCE/COUNTDOW/SOURCES.ZIP"])
        for name in names:
            for part in name.split("/"):
                self.assertRegex(part, r"^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$", name)

    def test_the_sources_are_whole(self):
        self.assertEqual(files_under(self.sources), [
            "CMakeLists.txt", "LICENSE", "README.TXT", "cmake/dos.cmake",
            "cmake/platform.cmake", "cmake/platforms.txt",
            "man/countdown.roff", "man/text.tmac",
            "packaging/COUNTDOW.LSM", "packaging/SOURCES.TXT", "packaging/changelog",
            "packaging/copyright", "packaging/freedos.cmake", "packaging/page-text.cmake",
            "src/count.cpp", "src/countdown.hpp",
            "src/dos/CMakeLists.txt", "src/dos/com.ld", "src/dos/dos.cpp", "src/dos/dos.hpp",
            "src/dos/main.cpp", "src/dos/start.cpp", "tests/arguments.def",
            "tests/outputs.def"])
        self.assertEqual(read(self.sources, "LICENSE"), read(REPOSITORY, "LICENSE"))

    def test_the_licence_goes_beside_the_program_as_dos_text(self):
        # the ISC licence asks for its notice in all copies
        self.assertEqual(read(self.root, "DOC/COUNTDOW/LICENSE.TXT"),
                         read(REPOSITORY, "LICENSE").replace(b"\n", b"\r\n"))

    def test_the_lsm_record_is_dos_text_with_every_field(self):
        lsm = read(self.root, "APPINFO/COUNTDOW.LSM")
        self.assertNotRegex(lsm, rb"[^\r]\n")
        lines = lsm.decode("ascii").split("\r\n")
        self.assertEqual((lines[0], lines[-2:]), ("Begin3", ["End", ""]))
        # one "Field: value" line each, as FreeDOS's tools read them: a
        # line that goes on from the one before would be lost
        fields = [line.split(":")[0] for line in lines[1:-2]]
        self.assertEqual([line for line in lines[1:-2] if not line[:1].strip()], [])
        for field in ["Title", "Version", "Entered-date", "Description", "Summary", "Keywords",
                      "Author", "Maintained-by", "Platforms", "Copying-policy"]:
            self.assertEqual(fields.count(field), 1, field)
        self.assertIn("Platforms:      DOS", lines)

    def test_the_lsm_record_carries_the_project_s_version(self):
        lines = read(self.root, "APPINFO/COUNTDOW.LSM").decode("ascii").split("\r\n")
        versions = [line.partition(":")[2].strip() for line in lines
                    if line.startswith("Version:")]
        self.assertEqual(versions, [VERSION])

    def test_the_manual_is_plain_dos_text_rendered_for_this_program(self):
        page = read(self.root, "DOC/COUNTDOW/COUNTDOW.TXT")
        self.assertNotRegex(page, rb"[^\r]\n")
        self.assertNotRegex(page, rb"[^\r\n -~]")  # no backspaces or escapes
        # the source's DOS text, with the settings of the DOS build, for
        # the program beside it, whose size it states
        with open(os.path.join(REPOSITORY, "src/dos/CMakeLists.txt")) as f:
            settings = dict(re.findall(r"set\(COUNTDOWN_DOS_(CPU|VERSION) ([\w.]+)\)", f.read()))
        rendered, _ = texts.render("dos", VERSION=VERSION, CPU=settings["CPU"],
                                   DOS=settings["VERSION"], PACKAGE="COUNTDOW.ZIP",
                                   INSTALLED="BIN\\COUNTDOW.COM",
                                   PROGRAM=os.path.join(self.root, "BIN/COUNTDOW.COM"))
        self.assertEqual(page, rendered)
        size = os.path.getsize(os.path.join(self.root, "BIN/COUNTDOW.COM"))
        self.assertIn(b"a program of %d bytes" % size, b" ".join(page.split()))
        self.assertNotRegex(page, rb"(?i)signal|reboot|\btee\b|BSD|cmd\.exe")

    def test_the_sources_build_the_same_program_as_their_readme_says(self):
        # each command of README.TXT, typed in a copy of the unzipped
        # sources, as the text tells
        (dos,) = of_kind("dos")
        need("cmake", dos.compiler, "groff", "zip")
        readme = read(self.sources, "README.TXT")
        self.assertNotRegex(readme, rb"[^\r]\n")
        text = readme.decode("ascii")
        self.assertIn(VERSION, text)
        commands = re.findall(r"(?m)^ {4,}(cmake .*?)\r?$", text)
        self.assertTrue(commands, "README.TXT gives no command")
        (program,) = re.findall(r"(?m)^(\S+COUNTDOW\.COM) is then the program", text)
        (package,) = re.findall(r"(?m)\b(\S+COUNTDOW\.ZIP) the package", text)
        with tempfile.TemporaryDirectory() as scratch:
            folder = os.path.join(scratch, "sources")
            shutil.copytree(self.sources, folder)
            for command in commands:
                p = subprocess.run(shlex.split(command), cwd=folder, capture_output=True,
                                   timeout=TIMEOUT)
                self.assertEqual(p.returncode, 0, command.encode() + p.stdout + p.stderr)
            self.assertEqual(read(folder, program), read(self.root, "BIN/COUNTDOW.COM"))
            with zipfile.ZipFile(os.path.join(folder, package)) as z:
                self.assertEqual(z.read("BIN/COUNTDOW.COM"), read(self.root, "BIN/COUNTDOW.COM"))

    def test_the_unzipped_program_counts_under_dos(self):
        lines = run_case("OUT", r"BIN\COUNTDOW.COM 2") + run_case("ZERO", r"BIN\COUNTDOW")
        dosbox(self.root, lines)
        self.assertEqual(read(self.root, "OUT.TXT"), display(2, "\r\n"))
        self.assertEqual(read(self.root, "ZERO.TXT"), b"\r\n\r\n")
        for name in ["OUT.ST", "ZERO.ST"]:
            self.assertEqual(read(self.root, name), b"ok\r\n")


if __name__ == "__main__":
    unittest.main()
