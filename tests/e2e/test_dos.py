"""End-to-end tests of COUNTDOW.COM under DOSBox, headless (runners.DosBox).
Each test runs one DOSBox session, with one batch file for all of its
cases, and reads what they left on the folder mounted as drive C:.  (DOSBox reports
no full disk, so a failed write is made on a handle that is closed or
opened for reading only, by LAUNCH.COM from the tests; the unit tests
check the short count of a full disk.)"""

import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import behaviours
import runners
import texts
from common import TIMEOUT, display, files_under, need, read
from runners import Case, dosbox

BUILD = os.environ.get("COUNTDOWN_DOS_BUILD", "")
VERSION = os.environ.get("COUNTDOWN_VERSION", "")
COM = os.path.join(BUILD, "COUNTDOW.COM")
ZIP = os.path.join(BUILD, "COUNTDOW.ZIP")
REPOSITORY = os.path.join(os.path.dirname(__file__), "../..")
LAUNCH = os.path.join(BUILD, "LAUNCH.COM")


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


class DosOutput(behaviours.Output, unittest.TestCase):
    runner = runners.DosBox(COM)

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
    runner = runners.DosBox(COM, LAUNCH)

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
    """What the FreeDOS package's COUNTDOW.TXT says, run: read out of the
    text in the package, each command line typed into a batch file as it
    is written there.  The sessions run side by side, each on a drive of
    its own."""

    @classmethod
    def setUpClass(cls):
        need(LAUNCH)
        with zipfile.ZipFile(ZIP) as z:
            cls.text = z.read("DOC/COUNTDOW/COUNTDOW.TXT").decode("ascii")
        cls.claims = texts.count_claims(cls.text)
        cls.named = {claim: "A%d" % i for i, claim in enumerate(cls.claims)}
        cls.scratch = tempfile.TemporaryDirectory()
        groups = texts.sessions(cls.claims)
        drives = [os.path.join(cls.scratch.name, str(i)) for i in range(len(groups) + 1)]
        sessions = []
        for drive, group in zip(drives, groups):
            os.mkdir(drive)
            shutil.copy(COM, drive)
            sessions.append((drive, [line for claim in group for line in
                                     run_case(cls.named[claim], "countdown" + claim[0])]))
        # LAUNCH.COM gives the status itself: of "COUNTDOW 2" as it is, and
        # with its output on a handle closed or opened for reading only
        cls.launched = drives[-1]
        os.mkdir(cls.launched)
        for program in COM, LAUNCH:
            shutil.copy(program, cls.launched)
        sessions.append((cls.launched, ["echo x>RO.TXT", "LAUNCH n OK.ST > OUT.TXT",
                                        "LAUNCH c CLOSED.ST", "LAUNCH r RO.ST"]))
        cls.drive = {claim: drive for drive, group in zip(drives, groups) for claim in group}
        with concurrent.futures.ThreadPoolExecutor(len(sessions)) as pool:
            for done in [pool.submit(dosbox, *session) for session in sessions]:
                done.result()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_each_command_line_counts_as_the_text_says(self):
        self.assertTrue(self.claims)
        for claim, name in self.named.items():
            with self.subTest(command="countdown" + claim[0]):
                self.assertEqual(read(self.drive[claim], name + ".TXT"),
                                 display(claim[1], "\r\n"))

    def test_each_errorlevel_the_text_names_is_the_one_given(self):
        def status(name):
            ending, status = read(self.launched, name).split()
            self.assertEqual(ending, b"0", "%s: not a normal end" % name)
            return int(status)
        # DOSBox passes no Ctrl-C or Ctrl-Break to a program
        texts.check_statuses(self, self.text, {"written": [status("OK.ST")],
                                               "failed": [status("CLOSED.ST"),
                                                          status("RO.ST")]},
                             untried={"interrupted"})

    def test_names_no_unix_command_or_path(self):
        self.assertEqual(texts.UNIX_NAMES.findall(self.text), [])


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
        self.assertEqual(self.files("DOC"), ["COUNTDOW/COUNTDOW.TXT"])
        self.assertEqual(self.files("SOURCE"), ["COUNTDOW/SOURCES.ZIP"])
        self.assertEqual(read(self.root, "BIN/COUNTDOW.COM"), read(BUILD, "COUNTDOW.COM"))

    def test_every_path_is_an_8_3_name(self):
        with zipfile.ZipFile(ZIP) as z:
            names = z.namelist()
        self.assertEqual(names, ["APPINFO/COUNTDOW.LSM", "BIN/COUNTDOW.COM",
                                 "DOC/COUNTDOW/COUNTDOW.TXT", "SOURCE/COUNTDOW/SOURCES.ZIP"])
        for name in names:
            for part in name.split("/"):
                self.assertRegex(part, r"^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$", name)

    def test_the_sources_are_whole(self):
        self.assertEqual(files_under(self.sources), [
            "CMakeLists.txt", "LICENSE", "README.md", "cmake/dos.cmake",
            "man/countdown.txt.roff",
            "packaging/COUNTDOW.LSM", "packaging/copyright", "packaging/freedos.cmake",
            "packaging/page-text.cmake", "src/count.cpp", "src/countdown.hpp",
            "src/dos/CMakeLists.txt", "src/dos/com.ld", "src/dos/dos.cpp", "src/dos/dos.hpp",
            "src/dos/main.cpp", "src/dos/start.cpp"])
        self.assertEqual(read(self.sources, "LICENSE"), read(REPOSITORY, "LICENSE"))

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

    def test_the_manual_is_plain_dos_text(self):
        page = read(self.root, "DOC/COUNTDOW/COUNTDOW.TXT")
        self.assertNotRegex(page, rb"[^\r]\n")
        self.assertNotRegex(page, rb"[^\r\n -~]")  # no backspaces or escapes
        for words in [b"countdown [seconds]", b"EXIT STATUS", b"COUNTDOW.COM", b"55 ms",
                      b"eight letters", b"ERRORLEVEL", b"if errorlevel 1", b"Ctrl-C", b"BREAK",
                      b"pipe", b"full disk", b"CR LF"]:
            self.assertIn(words, b" ".join(page.split()))  # across line breaks
        self.assertNotRegex(page, rb"(?i)signal|reboot|\btee\b|BSD|cmd\.exe")

    def test_the_sources_build_the_same_program(self):
        need("cmake", "i686-linux-gnu-g++", "groff", "zip")
        with tempfile.TemporaryDirectory() as build:
            for command in [["cmake", "-S", self.sources, "-B", build, "--toolchain",
                             os.path.join(self.sources, "cmake/dos.cmake")],
                            ["cmake", "--build", build, "--target", "freedos-package"]]:
                p = subprocess.run(command, capture_output=True, timeout=TIMEOUT)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertEqual(read(build, "COUNTDOW.COM"), read(self.root, "BIN/COUNTDOW.COM"))

    def test_the_unzipped_program_counts_under_dos(self):
        lines = run_case("OUT", r"BIN\COUNTDOW.COM 2") + run_case("ZERO", r"BIN\COUNTDOW")
        dosbox(self.root, lines)
        self.assertEqual(read(self.root, "OUT.TXT"), display(2, "\r\n"))
        self.assertEqual(read(self.root, "ZERO.TXT"), b"\r\n\r\n")
        for name in ["OUT.ST", "ZERO.ST"]:
            self.assertEqual(read(self.root, name), b"ok\r\n")


if __name__ == "__main__":
    unittest.main()
