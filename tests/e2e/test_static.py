"""The static executables for any Linux, as shipped: taken from the
tarballs and RPMs that packaging/release puts into dist/, and run in a root
that holds nothing but the executable (and, for another machine's, the
qemu-user that runs it), with no C library to lean on.  libfaketime cannot
reach a static executable, so the runs here take real time: small counts."""

import gzip
import json
import os
import re
import shutil
import signal
import subprocess
import tarfile
import tempfile
import unittest

import behaviours
import runners
import texts
from common import TIMEOUT, display, elf_machine, hardening, need
from platforms import of_kind
from runners import default_sigint

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
VERSION = os.environ.get("COUNTDOWN_VERSION", "")
# A release already made (the test command makes one for all the groups);
# without it, the module makes its own.
DIST = os.environ.get("COUNTDOWN_DIST", "")

# the static builds, each shipped in a tarball and an RPM
MACHINES = of_kind("static")
HERE = os.uname().machine

scratch = None


def setUpModule():
    global DIST, scratch
    need("readelf", "chroot", "rpm", "rpmbuild",
         *(qemu for qemu, _ in map(emulator, MACHINES) if qemu),
         *(m.compiler for m in MACHINES), *("/usr/lib/%s/libc.a" % m.multiarch for m in MACHINES))
    if not DIST:
        scratch = tempfile.TemporaryDirectory()
        DIST = os.path.join(scratch.name, "dist")
        p = subprocess.run([os.path.join(SOURCE, "packaging/release"), DIST], cwd=SOURCE,
                           capture_output=True, timeout=10 * TIMEOUT)
        assert p.returncode == 0, (p.stdout + p.stderr).decode()


def tearDownModule():
    if scratch:
        scratch.cleanup()


def emulator(machine):
    """The qemu-user that runs this machine's executable here, if any, and
    the processor it emulates."""
    if machine.qemu == HERE:
        return None, None
    return "/usr/bin/qemu-%s-static" % machine.qemu, machine.cpu


def tarball(machine):
    return machine.artifact(".tar.gz", VERSION)


def unpack_tarball(machine, into):
    """Unpacks the machine's tarball, returning its folder."""
    with tarfile.open(os.path.join(DIST, tarball(machine))) as t:
        t.extractall(into)
    return os.path.join(into, tarball(machine).removesuffix(".tar.gz"))


def each_machine(test):
    """Runs test(machine, root) for each machine of the class's `machines`
    (all of them, without one) in a subtest, `root` the runner of a root
    holding that machine's executable from its tarball alone."""
    def run_all(self):
        for machine in MACHINES:
            if machine.name not in getattr(self, "machines", [m.name for m in MACHINES]):
                continue
            with self.subTest(machine.name), tempfile.TemporaryDirectory() as scratch_dir:
                folder = unpack_tarball(machine, os.path.join(scratch_dir, "unpacked"))
                root = os.path.join(scratch_dir, "root")
                os.mkdir(root)
                shutil.copy(os.path.join(folder, "countdown"), root)
                test(self, machine, runners.EmptyRoot(root, *emulator(machine)))
    run_all.__name__ = test.__name__
    run_all.__doc__ = test.__doc__
    return run_all


def readelf(option, path):
    return subprocess.run(["readelf", option, "-W", path], capture_output=True, check=True,
                          timeout=TIMEOUT).stdout.decode()


def section_names(path):
    return set(re.findall(r"\]\s+(\.\S+)", readelf("-S", path)))


def check_static_executable(test, path, machine):
    """Static: no program interpreter, no shared library needed."""
    test.assertEqual(elf_machine(path), machine.machine)
    test.assertEqual(re.findall(r"(?m)^\s*INTERP\b.*\n.*", readelf("-l", path)), [])
    test.assertEqual(re.findall(r"\(NEEDED\).*", readelf("-d", path)), [])


class Tarball(unittest.TestCase):
    idle = True

    def test_one_folder_with_the_command_its_page_and_the_licence(self):
        for machine in MACHINES:
            with self.subTest(machine.name):
                path = os.path.join(DIST, tarball(machine))
                folder = tarball(machine).removesuffix(".tar.gz")
                with tarfile.open(path) as t:
                    members = {m.name: m for m in t.getmembers()}
                    self.assertEqual(sorted(members), [folder, *(folder + "/" + name for name in
                                                                 ("LICENSE", "countdown",
                                                                  "countdown.1"))])
                    self.assertTrue(members[folder].isdir())
                    modes = {name: (m.mode, m.uid, m.gid) for name, m in members.items()}
                    self.assertEqual(modes, {folder: (0o755, 0, 0),
                                             folder + "/countdown": (0o755, 0, 0),
                                             folder + "/countdown.1": (0o644, 0, 0),
                                             folder + "/LICENSE": (0o644, 0, 0)})
                    self.assertEqual(t.extractfile(folder + "/countdown.1").read(),
                                     texts.page_source(VERSION), "countdown.1")
                    with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
                        self.assertEqual(t.extractfile(folder + "/LICENSE").read(), f.read(),
                                         "LICENSE")

    def test_the_command_is_static_stripped_and_without_the_compilers_names(self):
        for machine in MACHINES:
            with self.subTest(machine.name), tempfile.TemporaryDirectory() as scratch_dir:
                command = os.path.join(unpack_tarball(machine, scratch_dir), "countdown")
                check_static_executable(self, command, machine)
                sections = section_names(command)
                self.assertEqual(sections & {".symtab", ".debug_info", ".comment"}, set())


    def test_the_command_is_a_static_pie_with_read_only_relocations_bound_at_start(self):
        """The hardening that a static executable shows.  Not the stack
        protector: hardening-check finds it by name among the dynamic
        symbols, and a static executable has none (Hardening finds it);
        nor fortified functions, which musl's headers do not make."""
        need("hardening-check")
        for machine in MACHINES:
            with self.subTest(machine.name), tempfile.TemporaryDirectory() as scratch_dir:
                command = os.path.join(unpack_tarball(machine, scratch_dir), "countdown")
                checks = hardening(command)
                for check in ("Read-only relocations", "Immediate binding"):
                    self.assertEqual(checks[check][0], "yes", check)
                # (hardening-check takes a static PIE for a shared library)
                self.assertRegex(readelf("-d", command), r"\(FLAGS_1\)\s+Flags:.* PIE\b")


class Hardening(unittest.TestCase):
    """The compile hardening of the .debs, in the static executables as
    shipped: each rebuilt from the release's source tarball as the release
    builds it, the same bytes once stripped, with the stack protector in
    the command's own code (its checks call __stack_chk_fail) and both
    flags on each of its compiles.  The shipped executable cannot show it
    alone: stripped, its calls name nothing, and musl's own functions,
    built with the protector too, would show one where the command has
    none.  (musl has no checked forms of its functions for
    _FORTIFY_SOURCE to call: its flag is checked as given.)"""

    # rebuilds, reads what it built, runs none of it
    idle = True

    def test_the_shipped_executables_are_built_with_the_stack_protector_and_fortified(self):
        need("cmake", "readelf")
        with tempfile.TemporaryDirectory() as scratch_dir:
            with tarfile.open(os.path.join(DIST, "countdown-%s.tar.gz" % VERSION)) as t:
                t.extractall(scratch_dir)
            source = os.path.join(scratch_dir, "countdown-" + VERSION)
            # one build at a time, as the group holds one core
            script = """cmake -S "$1" -B "$2" --toolchain "$1/cmake/$3" -DCMAKE_BUILD_TYPE=Release \
                            -DCOUNTDOWN_TESTS=OFF -DCOUNTDOWN_WERROR=ON >/dev/null
                        cmake --build "$2" -j1 >/dev/null
                        cmake --install "$2" --strip --prefix "$2-stage" >/dev/null"""
            env = dict(os.environ, SOURCE_DATE_EPOCH=self.source_date(source), TZ="UTC",
                       LC_ALL="C")
            for machine in MACHINES:
                with self.subTest(machine.name):
                    build = os.path.join(scratch_dir, machine.folder)
                    p = subprocess.run(["sh", "-ec", script, "sh", source, build,
                                        machine.toolchain], stderr=subprocess.PIPE, env=env,
                                       timeout=10 * TIMEOUT)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                    self.check(machine, build, os.path.join(scratch_dir, "shipped"))

    def source_date(self, source):
        with open(os.path.join(source, "packaging/source-date")) as f:
            return f.read().strip()

    def check(self, machine, build, scratch_dir):
        shipped = os.path.join(unpack_tarball(machine, scratch_dir), "countdown")
        with open(shipped, "rb") as f, open(os.path.join(build + "-stage/bin/countdown"),
                                            "rb") as rebuilt:
            self.assertTrue(f.read() == rebuilt.read(), "not the build that shipped")
        with open(os.path.join(build, "compile_commands.json")) as f:
            compiles = json.load(f)
        self.assertTrue(compiles)
        for compile_ in compiles:
            for flag in "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2":
                self.assertIn(flag, compile_["command"].split(), compile_["file"])
        undefined = set()
        for compile_ in compiles:
            words = compile_["command"].split()
            output = os.path.join(compile_["directory"], words[words.index("-o") + 1])
            undefined |= {fields[7] for fields in map(str.split, readelf("-s", output).splitlines())
                          if len(fields) == 8 and fields[6] == "UND"}
        # (i386's position-independent code calls a local copy)
        self.assertTrue(undefined & {"__stack_chk_fail", "__stack_chk_fail_local"},
                        "no stack protector among %s" % sorted(undefined))


class EmptyRoot:
    """The shared behaviours, on each machine's executable: in real time,
    so a group for each machine, below."""

    # all of the argument cases, as behaviours.Output runs them
    share = behaviours.Output.share

    @each_machine
    def test_exact_bytes_on_each_kind_of_stdout(self, machine, root):
        behaviours.Output.test_exact_bytes_on_each_kind_of_stdout(self.with_runner(root))

    @each_machine
    def test_each_argument_counts_as_read(self, machine, root):
        behaviours.Output.test_each_argument_counts_as_read(self.with_runner(root))

    @each_machine
    def test_output_that_cannot_be_written_gives_status_1(self, machine, root):
        behaviours.Failures.test_output_that_cannot_be_written_gives_status_1(
            self.with_runner(root))

    def test_each_row_runs_or_is_left_out_for_a_named_reason(self):
        with tempfile.TemporaryDirectory() as root:
            behaviours.Output.test_each_row_runs_or_is_left_out_for_a_named_reason(
                self.with_runner(runners.EmptyRoot(root)))
            behaviours.Failures.test_each_way_of_failing_runs_or_is_left_out_for_a_named_reason(
                self.with_runner(runners.EmptyRoot(root)))

    def with_runner(self, runner):
        self.runner = runner
        return self

    @each_machine
    def test_a_closed_pipe_ends_the_run_by_sigpipe(self, machine, root):
        p = subprocess.Popen([*root.command, "3"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             preexec_fn=default_sigint)
        self.assertEqual(os.read(p.stdout.fileno(), 1), b"\n")
        p.stdout.close()
        self.assertEqual(p.wait(TIMEOUT), -signal.SIGPIPE)
        self.assertEqual(p.stderr.read(), b"")
        p.stderr.close()


class EmptyRootX86_64(EmptyRoot, unittest.TestCase):
    machines = ("static-x86_64",)


class EmptyRootAarch64(EmptyRoot, unittest.TestCase):
    machines = ("static-aarch64",)


class EmptyRootArmhf(EmptyRoot, unittest.TestCase):
    machines = ("static-armhf",)


class EmptyRootI686(EmptyRoot, unittest.TestCase):
    machines = ("static-i686",)


class Clock64(unittest.TestCase):
    """qemu-user gives its guest no vDSO, so each clock read is a system
    call that its -strace shows."""

    @each_machine
    def test_the_32_bit_ones_read_only_the_64_bit_clock(self, machine, root):
        if machine.bits != 32:
            return
        p = subprocess.run([*root.runner, "-strace", "/countdown", "1"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        self.assertEqual((p.returncode, p.stdout), (0, display(1)))
        calls = re.findall(r"(?m)^\d+ (\w+)\(", p.stderr.decode())
        clock = [c for c in calls if "time" in c or "clock" in c]
        self.assertGreater(len(clock), 1)
        self.assertEqual(set(clock), {"clock_gettime64"})


def rpm_query(package, fmt, *options):
    p = subprocess.run(["rpm", "-qp", *options, "--qf", fmt, package], capture_output=True,
                       timeout=TIMEOUT, check=True)
    return p.stdout.decode()


class RpmPackages:
    """The RPMs of the release, and a root to install one in."""

    def packages(self):
        return [(m, os.path.join(DIST, m.artifact(".rpm", VERSION))) for m in MACHINES]

    def install(self, machine, package, root):
        os.mkdir(root)
        subprocess.run(["rpm", "--root", root, "--initdb"], check=True, timeout=TIMEOUT)
        # no --nodeps: it needs nothing that an empty root lacks
        p = subprocess.run(["rpm", "--root", root, "-i", package,
                            *(["--ignorearch"] if emulator(machine)[0] else [])],
                           capture_output=True, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr.decode())


class Rpm(RpmPackages, unittest.TestCase):
    """What each RPM holds and says, read and installed: nothing run."""

    idle = True

    def test_rpmlint_finds_only_what_is_inherent(self):
        need("rpmlint")
        p = subprocess.run(["rpmlint", "-c", os.path.join(SOURCE, "packaging/rpmlint.toml"),
                            *(path for _, path in self.packages())],
                           capture_output=True, timeout=TIMEOUT)
        found = set(re.findall(r"(?m)^countdown\.\w+: ([EW]): (\S+)", p.stdout.decode()))
        self.assertEqual(found, {("E", "statically-linked-binary"), ("E", "no-signature")},
                         p.stdout.decode())

    def test_holds_the_command_its_page_and_the_licence_needing_no_c_library(self):
        for machine, package in self.packages():
            with self.subTest(machine.name):
                self.assertEqual(rpm_query(package, "%{NAME} %{VERSION} %{RELEASE} %{ARCH}"),
                                 "countdown %s 1 %s" % (VERSION, machine.rpm))
                files = rpm_query(package, "[%{FILEMODES:perms} %{FILEFLAGS:fflags} "
                                  "%{FILENAMES}\n]").splitlines()
                self.assertEqual(sorted(files), [
                    "-rw-r--r-- d /usr/share/man/man1/countdown.1.gz",
                    "-rw-r--r-- l /usr/share/licenses/countdown/LICENSE",
                    "-rwxr-xr-x  /usr/bin/countdown",
                    "drwxr-xr-x  /usr/share/licenses/countdown"])
                requires = rpm_query(package, "[%{REQUIRENAME}\n]").split()
                self.assertEqual([r for r in requires if not r.startswith("rpmlib(")], [])

    def test_its_changelog_is_of_this_version(self):
        for machine, package in self.packages():
            with self.subTest(machine.name):
                latest = rpm_query(package, "%{CHANGELOGNAME}")
                self.assertTrue(latest.endswith(" - %s-1" % VERSION), latest)

    def test_the_licence_and_the_page_are_the_project_s(self):
        for machine, package in self.packages():
            with self.subTest(machine.name), tempfile.TemporaryDirectory() as scratch_dir:
                root = os.path.join(scratch_dir, "root")
                self.install(machine, package, root)
                with open(os.path.join(root, "usr/share/licenses/countdown/LICENSE"), "rb") as f, \
                        open(os.path.join(SOURCE, "LICENSE"), "rb") as licence:
                    self.assertEqual(f.read(), licence.read(), "LICENSE")
                with gzip.open(os.path.join(root, "usr/share/man/man1/countdown.1.gz")) as f:
                    self.assertEqual(f.read(), texts.page_source(VERSION), "countdown.1")


class RpmInstalled(RpmPackages, unittest.TestCase):
    """Each RPM installed in an empty root, its command run there: the
    executable of its tarball, whose every behaviour EmptyRoot runs, so a
    count of 1 shows that it counts where rpm put it."""

    def test_installs_with_rpm_and_counts_there(self):
        for machine, package in self.packages():
            with self.subTest(machine.name), tempfile.TemporaryDirectory() as scratch_dir:
                root = os.path.join(scratch_dir, "root")
                self.install(machine, package, root)
                command = os.path.join(root, "usr/bin/countdown")
                with open(command, "rb") as f:
                    installed = f.read()
                # the very executable of the tarball
                folder = unpack_tarball(machine, os.path.join(scratch_dir, "unpacked"))
                with open(os.path.join(folder, "countdown"), "rb") as f:
                    self.assertEqual(installed, f.read())
                (r,) = runners.EmptyRoot(root, *emulator(machine), "/usr/bin/countdown").run(
                    [runners.Case(["1"])])
                self.assertEqual((r.status, r.output, r.stderr), (0, display(1), b""))


if __name__ == "__main__":
    unittest.main()
