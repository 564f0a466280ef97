"""The release: two runs of one commit under different conditions give the
same bytes, one of them from the source tarball; the checksums hold, each
Windows .exe is stripped and built for its zip's machine, and the
package's modes do not depend on the umask of the checkout."""

import fcntl
import filecmp
import json
import os
import re
import shutil
import socket
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

import releases
import texts
from common import TIMEOUT, need, pe_machine
from platforms import PLATFORMS, of_kind

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
VERSION = os.environ.get("COUNTDOWN_VERSION", "")
# a folder on disk, not on tmpfs, for the first run's TMPDIR
DISK = os.environ.get("COUNTDOWN_SCRATCH") or None
# the first run, made already (the test command makes it once, for the
# static tests too); without it, the test makes its own
DIST = os.environ.get("COUNTDOWN_DIST", "")
NOBODY = 65534


# the machine of each Windows zip, from its name
WINDOWS = [re.fullmatch(r"countdown-.*-windows-(\w+)\.zip", p.shipped(VERSION)[0])[1]
           for p in of_kind("windows")]


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=5 * TIMEOUT, **kw)


def reversed_copy(source, target):
    """Copies the tree `source` to `target`, each folder's entries made in
    the reverse order of their names, each with its mode."""
    os.mkdir(target)
    for name in sorted(os.listdir(source), reverse=True):
        path = os.path.join(source, name)
        if os.path.isdir(path) and not os.path.islink(path):
            reversed_copy(path, os.path.join(target, name))
        else:
            shutil.copy2(path, os.path.join(target, name), follow_symlinks=False)
    shutil.copymode(source, target)


def file_system(path):
    return run("stat", "-f", "-c", "%T", path).stdout.decode().strip()



def windows_version():
    """The subsystem version that the Windows builds link with."""
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"set\(COUNTDOWN_WINDOWS_VERSION ([\d.]+)\)", f.read())[1]

class Release(unittest.TestCase):
    """Two runs, which differ in what Debian's reproducible-builds checks
    vary: the first (releases.first_run) in the checkout, as root, with
    TMPDIR on disk, as the static tests' fixture made it; the second in the
    source tarball that the first made, unpacked by nobody into a tree
    whose every folder lists its entries in the reverse order, run by
    nobody with TMPDIR on tmpfs and no git to call, under another host name
    and domain name; each with its own home, umask, time zone, locale and
    number of processors."""

    # builds and packages, runs nothing that it built
    idle = True

    @classmethod
    def setUpClass(cls):
        need(*releases.TOOLS, "localedef", "/usr/share/i18n/locales/fr_FR")
        if os.geteuid() != 0:
            raise unittest.SkipTest("the second run is another user's: it needs root")
        cls.disk = tempfile.TemporaryDirectory(dir=DISK)
        cls.shm = tempfile.TemporaryDirectory(dir="/dev/shm")
        one, two = cls.disk.name, cls.shm.name
        assert file_system(one) != "tmpfs", "%s is on tmpfs: set COUNTDOWN_SCRATCH" % one
        assert file_system(two) == "tmpfs", two
        cls.dists = [DIST or os.path.join(one, "dist"), os.path.join(two, "dist")]
        if not DIST:
            releases.first_run(cls.dists[0], one)
        for folder in "home", "tmp", "bin", "locale":
            os.mkdir(os.path.join(two, folder))
        with open(os.path.join(two, "bin/git"), "w") as f:
            f.write("#!/bin/sh\necho the release called git >&2\nexit 1\n")
        os.chmod(os.path.join(two, "bin/git"), 0o755)
        p = run("localedef", "-i", "fr_FR", "-f", "UTF-8", os.path.join(two, "locale/fr_FR.UTF-8"))
        assert p.returncode == 0, p.stderr.decode()

        tarball = "countdown-%s.tar.gz" % VERSION
        shutil.copy(os.path.join(cls.dists[0], tarball), two)
        subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), two], check=True)
        nobody = dict(user=NOBODY, group=NOBODY, extra_groups=[], umask=0o077)
        p = run("sh", "-c", 'mkdir unpacked && tar -xzf "$0" -C unpacked', tarball, cwd=two,
                **nobody)
        assert p.returncode == 0, p.stderr.decode()
        # A tarball that lists a folder as the file system does, unsorted,
        # then differs from the first run's.
        tree = os.path.join(two, "countdown-" + VERSION)
        reversed_copy(os.path.join(two, "unpacked", "countdown-" + VERSION), tree)
        subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), tree], check=True)
        other = ["second-run", "elsewhere.invalid"]
        assert socket.gethostname() != other[0]
        with releases.other_host(*other):
            p = run("sh", "-c", 'echo "$(hostname) $(domainname)"', **nobody)
            assert p.stdout.decode().split() == other, p.stdout
            releases.release(tree, cls.dists[1], sorted(os.sched_getaffinity(0))[:1], **nobody,
                             env=dict(releases.clean_environment(),
                                      HOME=os.path.join(two, "home"),
                                      TMPDIR=os.path.join(two, "tmp"), TZ="BBB-14",
                                      LC_ALL="fr_FR.UTF-8", LOCPATH=os.path.join(two, "locale"),
                                      PATH=os.path.join(two, "bin") + ":" + os.environ["PATH"]))

    @classmethod
    def tearDownClass(cls):
        cls.disk.cleanup()
        cls.shm.cleanup()

    def test_holds_every_artifact_of_the_platforms(self):
        self.assertEqual(sorted(os.listdir(self.dists[0])), sorted([
            "SHA256SUMS", "countdown-%s.tar.gz" % VERSION,
            *(a for p in PLATFORMS for a in p.shipped(VERSION))]))

    def test_two_builds_give_the_same_bytes(self):
        names = sorted(os.listdir(self.dists[0]))
        self.assertEqual(names, sorted(os.listdir(self.dists[1])))
        match, mismatch, errors = filecmp.cmpfiles(*self.dists, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))

    def test_the_checksums_hold(self):
        p = run("sha256sum", "-c", "SHA256SUMS", cwd=self.dists[0])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(len(p.stdout.splitlines()), len(os.listdir(self.dists[0])) - 1)

    def windows_zip(self, arch):
        return zipfile.ZipFile(os.path.join(
            self.dists[0], "countdown-%s-windows-%s.zip" % (VERSION, arch)))

    def test_each_windows_zip_has_the_command_its_page_and_the_licence(self):
        for arch in WINDOWS:
            with self.subTest(arch), self.windows_zip(arch) as z:
                self.assertEqual(z.namelist(), ["countdown.exe", "countdown.txt", "LICENSE.txt"])
                for name in ("countdown.txt", "LICENSE.txt"):
                    text = z.read(name)
                    self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
                    self.assertNotIn(b"\b", text, name)
                page = z.read("countdown.txt")
                exe = z.read("countdown.exe")
                # the text that the source renders for this very program,
                # whose size it states
                need("%s-w64-mingw32-strip" % arch)
                with tempfile.TemporaryDirectory() as scratch:
                    program = os.path.join(scratch, "countdown.exe")
                    with open(program, "wb") as f:
                        f.write(exe)
                    rendered, facts = texts.render(
                        "windows", VERSION=VERSION, WINDOWS=windows_version(), PROCESSOR=arch,
                        PROGRAM=program, STRIP="%s-w64-mingw32-strip" % arch)
                self.assertEqual(page, rendered)
                self.assertEqual(int(facts["size"]), len(exe))
                self.assertIn(b"it is %d bytes" % len(exe), b" ".join(page.split()))
                self.assertNotRegex(page, rb"(?i)signal|reboot|\btee\b|BSD|COUNTDOW\.COM")
                self.assertEqual(z.read("countdown.exe")[:2], b"MZ")

    def test_each_windows_exe_is_stripped_and_for_its_machine(self):
        for arch in WINDOWS:
            objdump = "%s-w64-mingw32-objdump" % arch
            need(objdump)
            with self.subTest(arch), self.windows_zip(arch) as z, \
                    tempfile.TemporaryDirectory() as scratch:
                exe = z.extract("countdown.exe", scratch)
                self.assertEqual(pe_machine(exe), arch)
                p = run(objdump, "-h", exe)
                sections = re.findall(r"(?m)^\s+\d+\s+(\S+)", p.stdout.decode())
                self.assertIn(".text", sections)
                self.assertEqual([s for s in sections if s.startswith(".debug")], [])


# What tells each licence apart, in its text
LICENCES = {
    "ISC": "Permission to use, copy, modify, and/or distribute this software for any purpose "
           "with or without fee is hereby granted",
    "MIT": "Permission is hereby granted, free of charge, to any person obtaining a copy",
    "BSD-2-Clause": "Redistribution and use in source and binary forms, with or without "
                    "modification, are permitted",
    "Apache-2.0": "Licensed under the Apache License, Version 2.0",
    "GPL": "GNU GENERAL PUBLIC LICENSE",
}


class Licence(unittest.TestCase):
    """Every licence field that ships names the licence of LICENSE: the
    FreeDOS package's LSM record, each Debian package's copyright file and
    each RPM's header, from the release that the static tests take."""

    idle = True

    @classmethod
    def setUpClass(cls):
        need("dpkg-deb", "rpm", *releases.TOOLS)
        cls.scratch = tempfile.TemporaryDirectory(dir=DISK)
        cls.dist = DIST or os.path.join(cls.scratch.name, "dist")
        if not DIST:
            releases.first_run(cls.dist, cls.scratch.name)
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            text = " ".join(f.read().split())
        (cls.licence,) = [name for name, words in LICENCES.items() if words in text]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def shipped(self, suffix):
        names = sorted(n for n in os.listdir(self.dist) if n.endswith(suffix))
        self.assertTrue(names, suffix)
        return [os.path.join(self.dist, n) for n in names]

    def test_the_lsm_record_names_it(self):
        with zipfile.ZipFile(os.path.join(self.dist, "COUNTDOW.ZIP")) as z:
            lsm = z.read("APPINFO/COUNTDOW.LSM").decode("ascii")
        self.assertEqual(re.findall(r"(?m)^Copying-policy:\s*(.*?)\s*$", lsm), [self.licence])

    def test_each_debian_copyright_names_it(self):
        for deb in self.shipped(".deb"):
            with self.subTest(os.path.basename(deb)):
                p = run("sh", "-c", 'dpkg-deb --fsys-tarfile "$0" | '
                        "tar -xO ./usr/share/doc/countdown/copyright", deb)
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                fields = re.findall(r"(?m)^License:\s*(.*?)\s*$", p.stdout.decode())
                self.assertTrue(fields)
                self.assertEqual(set(fields), {self.licence})

    def test_each_rpm_names_it(self):
        for rpm in self.shipped(".rpm"):
            with self.subTest(os.path.basename(rpm)):
                p = run("rpm", "-qp", "--qf", "%{LICENSE}", rpm)
                self.assertEqual((p.returncode, p.stdout.decode()), (0, self.licence))


class Platforms(unittest.TestCase):
    """The table of cmake/platforms.txt, which the scripts read, against
    what the README tells a reader."""

    idle = True

    def test_each_build_has_its_own_name_and_folder_and_a_toolchain_file(self):
        for column in "name", "folder":
            names = [getattr(p, column) for p in PLATFORMS]
            self.assertEqual(sorted(set(names)), sorted(names))
        for p in PLATFORMS:
            with self.subTest(p.name):
                self.assertIn(p.kind, ("deb", "static", "windows", "dos", "macos"))
                self.assertTrue(p.folder.startswith("build"), p.folder)
                if p.toolchain:
                    self.assertTrue(os.path.isfile(os.path.join(SOURCE, "cmake", p.toolchain)))

    def test_the_readme_names_the_same_toolchains_and_folders(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        table = readme[readme.index("| for | toolchain | in |"):]
        table = table[:table.index("\n\n")]
        named = re.findall(r"`([^`]+)`", table)
        rows = [p for p in PLATFORMS if p.toolchain]
        self.assertEqual(sorted(n for n in named if n.endswith(".cmake")),
                         sorted(p.toolchain for p in rows))
        self.assertEqual(sorted(n for n in named if n.startswith("build")),
                         sorted(p.folder for p in rows))


# What the source tarball leaves out of what git lists, by name, each with
# why; anything else left out (an export-ignore, say) fails.
LEFT_OUT = {}


class SourceTarball(unittest.TestCase):
    """The source tarball of the release that the static tests take holds
    every file of the checkout, less LEFT_OUT, and nothing else."""

    idle = True
    maxDiff = None

    def test_holds_every_file_that_git_lists(self):
        # (a source tarball unpacked inside another checkout would take
        # that one's files for its own)
        if from_tarball():
            raise unittest.SkipTest("a source tarball: nothing lists its files")
        need("git", *releases.TOOLS)
        p = run("git", "-C", SOURCE, "ls-files", "-z")
        if p.returncode != 0:
            raise unittest.SkipTest("not a git checkout: nothing lists its files")
        listed = set(os.fsdecode(name) for name in p.stdout.split(b"\0") if name)
        with tempfile.TemporaryDirectory(dir=DISK) as scratch:
            dist = DIST or os.path.join(scratch, "dist")
            if not DIST:
                releases.first_run(dist, scratch)
            prefix = "countdown-%s/" % VERSION
            with tarfile.open(os.path.join(dist, prefix[:-1] + ".tar.gz")) as t:
                held = [m.name for m in t.getmembers() if not m.isdir()]
        self.assertEqual([name for name in held if not name.startswith(prefix)], [])
        held = set(name[len(prefix):] for name in held)
        self.assertEqual(sorted(listed - set(LEFT_OUT) - held), [], "left out of the tarball")
        self.assertEqual(sorted(held - listed), [], "in the tarball, not in git")


def from_tarball():
    """Whether the source here is a source tarball, unpacked: git archive
    put the commit's time into packaging/source-date."""
    with open(os.path.join(SOURCE, "packaging/source-date")) as f:
        return f.read().strip().isdigit()


class Umask(unittest.TestCase):
    # a build and its package, nothing run
    idle = True

    def test_a_tree_unpacked_under_umask_0002_packages_cleanly(self):
        # the committed source; in a source tarball, which has no git, what
        # it holds, less what the builds in it added
        tarball = from_tarball()
        need("cpack", "dpkg-shlibdeps", "lintian", *([] if tarball else ["git"]))
        source = ('tar -c -C "$0" --exclude="./build*" --exclude=__pycache__ . | tar -x -C "$1"'
                  if tarball else 'git -C "$0" archive HEAD | tar -x -C "$1"')
        with tempfile.TemporaryDirectory() as scratch:
            script = "umask 0002\n" + source + """
                cmake -S "$1" -B "$1/build" -DCOUNTDOWN_TESTS=OFF >/dev/null
                cmake --build "$1/build" -j2 >/dev/null
                cd "$1/build" && cpack -G DEB -B "$1/deb" >/dev/null"""
            p = run("sh", "-ec", script, SOURCE, scratch)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            (deb,) = [f for f in os.listdir(os.path.join(scratch, "deb")) if f.endswith(".deb")]
            p = run("lintian", "--fail-on", "error,warning", os.path.join(scratch, "deb", deb))
            self.assertEqual(p.returncode, 0, p.stdout.decode())


# Where the source tarball is unpacked and built for the two groups that
# run its tests: the first makes it afresh, the second takes it
TARBALL_TREE = os.path.join(DISK or tempfile.gettempdir(), "from-tarball")
# what the tarball's own run leaves out: the release's own runs and what
# takes them, which this release is, the second made from that tarball;
# the style checks, which read the very files that this checkout's read;
# the oldest build's, which builds them in a root of its own
TARBALL_LEFT_OUT = r"^(release[.](first-run|Release|Licence|FromTarball.*)|(static|oldest)[.].*)$"


def tarball_tree(fresh):
    """The source folder of the release's source tarball, unpacked into
    TARBALL_TREE and built as the README says, with nothing of this run's
    settings; made afresh when `fresh`, else only if not built yet."""
    source = os.path.join(TARBALL_TREE, "countdown-" + VERSION)
    built = os.path.join(TARBALL_TREE, "built")
    # (the groups that take the tree may start side by side)
    with open(TARBALL_TREE + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not fresh and os.path.exists(built):
            return source
        make_tarball_tree(source)
        open(built, "w").close()
    return source


def make_tarball_tree(source):
    shutil.rmtree(TARBALL_TREE, ignore_errors=True)
    os.makedirs(TARBALL_TREE)
    dist = DIST or os.path.join(TARBALL_TREE, "dist")
    if not DIST:
        releases.first_run(dist, TARBALL_TREE)
    with tarfile.open(os.path.join(dist, "countdown-%s.tar.gz" % VERSION)) as t:
        t.extractall(TARBALL_TREE)
    p = run("sh", "-ec", """
        cmake -S . -B build >/dev/null
        cmake --build build -j4 >/dev/null
        """, cwd=source, env=tarball_environment())
    assert p.returncode == 0, (p.stdout + p.stderr).decode()


def tarball_environment():
    return {k: v for k, v in os.environ.items() if not k.startswith("COUNTDOWN")}


def tarball_tests(source):
    """(those that run a countdown, those that run none): the names of the
    tests that the tarball's build registers, less TARBALL_LEFT_OUT."""
    p = run("ctest", "--test-dir", "build", "--show-only=json-v1", "-LE", "style",
            "-E", TARBALL_LEFT_OUT, cwd=source, env=tarball_environment())
    assert p.returncode == 0, (p.stdout + p.stderr).decode()
    counting, idle = [], []
    for test in json.loads(p.stdout)["tests"]:
        takes_a_slot = any(q["name"] == "RESOURCE_GROUPS" for q in test.get("properties", []))
        (counting if takes_a_slot else idle).append(test["name"])
    return counting, idle


class FromTarballRun:
    """A packager's route: the source tarball of the release, unpacked,
    built as the README says, and its tests run there, on this machine,
    with nothing of this run's settings: each passes or skips with its
    reason (TARBALL_LEFT_OUT names what its run leaves out).  Its tests
    that run a countdown run one at a time, on the slot of the group that
    runs them; the others beside each other, in a group that holds none."""

    def built_tarball(self, fresh):
        """(tree, its tests that run a countdown, its others) of the
        release's source tarball, unpacked and built (afresh, with
        `fresh`)."""
        if from_tarball():
            self.skipTest("this is the source tarball's own run")
        need("cmake", "ctest", *releases.TOOLS)
        source = tarball_tree(fresh=fresh)
        return (source, *tarball_tests(source))

    def run_tarball_tests(self, source, names, others, jobs):
        """Runs the tests `names` of the tarball's build, `others` those
        of its tests that do not run here."""
        self.assertTrue(names)
        # Left out by -E alone: a test that -R leaves out comes back as a
        # fixture of one that it takes.
        left_out = "%s|^(%s)$" % (TARBALL_LEFT_OUT, "|".join(map(re.escape, others)))
        p = run("ctest", "--test-dir", "build", "-j%d" % jobs, "--output-on-failure",
                "-LE", "style", "-E", left_out, cwd=source, env=tarball_environment())
        output = (p.stdout + p.stderr).decode()
        self.assertEqual(p.returncode, 0, output)
        self.assertIn("100%% tests passed, 0 tests failed out of %d\n" % len(names), output)
        return output


class FromTarball(FromTarballRun, unittest.TestCase):
    """The tarball built, and its tests that run no countdown."""

    # a build, and tests that hold no slot: those that do run below
    idle = True

    def test_the_source_tarball_builds_and_passes_its_tests(self):
        source, counting, idle = self.built_tarball(fresh=True)
        self.assertIn("release.Umask", idle)
        self.run_tarball_tests(source, idle, counting, 4)


class FromTarballCountdowns(FromTarballRun):
    """The built tarball's tests that run a countdown, shared out among
    the groups below by `share` (k, n), every n-th from the k-th: each
    holds one slot, and runs its share one at a time there.  The tree
    stays in the scratch folder, for the next run to make afresh."""

    share = (0, 1)

    def test_the_source_tarball_passes_its_tests_that_run_a_countdown(self):
        source, counting, idle = self.built_tarball(fresh=False)
        self.assertIn("linux.Timing", counting)
        k, n = self.share
        mine = counting[k::n]
        self.run_tarball_tests(source, mine, idle + [t for t in counting if t not in mine], 1)


class FromTarballCountdowns1(FromTarballCountdowns, unittest.TestCase):
    share = (0, 3)


class FromTarballCountdowns2(FromTarballCountdowns, unittest.TestCase):
    share = (1, 3)


class FromTarballCountdowns3(FromTarballCountdowns, unittest.TestCase):
    share = (2, 3)


if __name__ == "__main__":
    unittest.main()
