"""The install rules and the Debian package, checked by unpacking the
package into a scratch folder: nothing is installed on the machine."""

import glob
import gzip
import io
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import runners
import texts
from common import TIMEOUT, display, dynamic_symbols, files_under, hardening, multiarch, need
from platforms import of_kind

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
BUILD = os.environ.get("COUNTDOWN_BUILD", "")
VERSION = os.environ.get("COUNTDOWN_VERSION", "")
# what runs the build's executables here: nothing for a native build, else
# its qemu-user
EMULATOR = shlex.split(os.environ.get("COUNTDOWN_RUNNER", ""))

# where DebianPackage leaves the package for PackagedCommand, which CTest
# runs after it
PACKAGE = os.environ.get("COUNTDOWN_PACKAGE", "")

# Debian's architecture for each multiarch folder
ARCHITECTURE = {p.multiarch: p.deb for p in of_kind("deb")}


def version(text):
    return tuple(int(part) for part in text.split("."))


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=TIMEOUT, **kw)


class Install(unittest.TestCase):
    places = ("native",)
    idle = True

    def test_installs_the_command_and_its_page(self):
        with tempfile.TemporaryDirectory() as prefix:
            p = run("cmake", "--install", BUILD, "--prefix", prefix)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(files_under(prefix),
                             ["bin/countdown", "share/man/man1/countdown.1"])
            self.assertTrue(os.access(os.path.join(prefix, "bin/countdown"), os.X_OK))

    def test_the_page_renders_without_warnings(self):
        need("groff")
        page = os.path.join(BUILD, "countdown.1")
        p = run("groff", "-man", "-ww", "-z", page)
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def test_the_installed_page_names_the_command_and_its_version(self):
        need("man")
        with tempfile.TemporaryDirectory() as prefix:
            run("cmake", "--install", BUILD, "--prefix", prefix)
            p = run("man", "-l", os.path.join(prefix, "share/man/man1/countdown.1"),
                    env=dict(os.environ, MANWIDTH="80"))
        texts.check_page_header(self, p.stdout.decode(), VERSION)


def make_package(scratch):
    """The build's Debian package, made by CPack in `scratch` and unpacked
    there: (the package, the root it unpacked to)."""
    p = run("cpack", "-G", "DEB", "-B", scratch,
            "--config", os.path.join(BUILD, "CPackConfig.cmake"))
    assert p.returncode == 0, p.stdout + p.stderr
    (deb,) = glob.glob(os.path.join(scratch, "*.deb"))
    root = os.path.join(scratch, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return deb, root


class DebianPackage(unittest.TestCase):
    # (its command runs in PackagedCommand, from the package left here)
    idle = True

    @classmethod
    def setUpClass(cls):
        need("cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "man", "readelf")
        shutil.rmtree(PACKAGE, ignore_errors=True)
        os.makedirs(PACKAGE)
        cls.deb, cls.root = make_package(PACKAGE)
        cls.command = os.path.join(cls.root, "usr/bin/countdown")

    def test_holds_what_debian_expects(self):
        self.assertEqual(files_under(self.root), ["usr/bin/countdown",
                                                  "usr/share/doc/countdown/changelog.gz",
                                                  "usr/share/doc/countdown/copyright",
                                                  "usr/share/man/man1/countdown.1.gz"])
        self.assertEqual(self.field("Section"), "utils")
        self.assertEqual(self.field("Architecture"), ARCHITECTURE[multiarch(self.command)])

    def test_its_name_its_version_and_its_changelog_s_are_the_project_s(self):
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(os.path.basename(self.deb), "countdown_%s_%s.deb" % (
            VERSION, ARCHITECTURE[multiarch(self.command)]))
        with gzip.open(os.path.join(self.root, "usr/share/doc/countdown/changelog.gz")) as f:
            latest = f.readline().decode()
        self.assertRegex(latest, r"^countdown \(%s\) " % re.escape(VERSION))

    def test_depends_on_a_c_library_with_every_symbol_it_takes(self):
        needed = max(version(v[len("GLIBC_"):]) for _, v, defined
                     in dynamic_symbols(self.command) if not defined and v.startswith("GLIBC_"))
        depends = re.fullmatch(r"libc6 \(>= ([\d.]+)\)", self.field("Depends"))
        self.assertTrue(depends, self.field("Depends"))
        self.assertGreaterEqual(version(depends[1]), needed)

    def test_installed_size_counts_the_files(self):
        # as dpkg-gencontrol counts: 1 KiB for each directory, the root
        # too, and each file's size in KiB rounded up, whatever the file
        # system under the package
        size = 1
        for d, dirs, names in os.walk(self.root):
            size += len(dirs) + sum(-(-os.lstat(os.path.join(d, f)).st_size // 1024)
                                    for f in names)
        self.assertEqual(self.field("Installed-Size"), str(size))

    def test_the_command_is_stripped_as_debian_strips(self):
        p = run("readelf", "-SW", self.command)
        sections = re.findall(r"\]\s+(\S+)", p.stdout.decode())
        self.assertIn(".text", sections)
        self.assertEqual([s for s in sections if s in (".comment", ".note", ".symtab")
                          or s.startswith(".debug")], [])

    def test_the_command_is_hardened_as_debian_hardens(self):
        need("hardening-check")
        checks = hardening(self.command)
        for check in ("Position Independent Executable", "Stack protected",
                      "Read-only relocations", "Immediate binding"):
            self.assertEqual(checks[check][0], "yes", check)
        # The command makes no call that _FORTIFY_SOURCE has a checked form
        # of; on ARM GCC calls memset itself, to zero an array, and no
        # header reaches that call.
        verdict, unprotected = checks["Fortify Source functions"]
        if verdict == "no":
            self.assertLessEqual(set(unprotected), {"memset", "memcpy", "memmove"})
        else:
            self.assertIn(verdict, ("yes", "unknown"))

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.decode().strip()

    def test_the_unpacked_page_renders_cleanly(self):
        page = os.path.join(self.root, "usr/share/man/man1/countdown.1.gz")
        p = run("man", "-l", page, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_STDERR="1"))
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"countdown", p.stdout)
        self.assertIn(b"EXIT STATUS", p.stdout)
        self.assertNotIn(b"warning", p.stderr)
        texts.check_page_header(self, p.stdout.decode(), VERSION)

    def test_lintian_finds_nothing_to_report(self):
        p = run("lintian", "--display-info", "--fail-on", "error,warning", self.deb)
        self.assertEqual(p.returncode, 0, p.stdout.decode())
        self.assertNotRegex(p.stdout.decode(), r"(?m)^[EWI]: ")


class PackagedCommand(unittest.TestCase):
    """The Debian package's command, unpacked, counts: the package's other
    checks run no countdown, and so take no core of their own.  The
    package is DebianPackage's."""

    def test_the_unpacked_command_counts(self):
        # (and for another machine's build, the qemu-user that runs it)
        need("dpkg-deb", *EMULATOR[:1])
        (deb,) = glob.glob(os.path.join(PACKAGE, "*.deb"))
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            packaged = runners.Linux(os.path.join(root, "usr/bin/countdown"), EMULATOR, BUILD,
                                     os.environ.get("COUNTDOWN_FAKE_CLOCK"))
            # bytes and a status: on the fast clock
            wrapper, _ = packaged.untimed()
            (r,) = packaged.run([runners.Case(["2"], "pipe", wrapper=wrapper)])
        self.assertEqual(r.output, display(2))
        self.assertEqual((r.status, r.stderr), (0, b""))


class PackageTools(unittest.TestCase):
    places = ("native",)
    idle = True

    def test_without_what_sets_depends_no_package_but_what_to_install(self):
        need("cpack", "file", "dpkg-shlibdeps")
        for tool in ["file", "dpkg-shlibdeps"]:
            with self.subTest(tool), tempfile.TemporaryDirectory() as scratch:
                # every command of the PATH but that one
                path = os.path.join(scratch, "bin")
                os.mkdir(path)
                for folder in os.environ["PATH"].split(os.pathsep):
                    for name in os.listdir(folder) if os.path.isdir(folder) else []:
                        link = os.path.join(path, name)
                        if name != tool and not os.path.lexists(link):
                            os.symlink(os.path.join(folder, name), link)
                out = os.path.join(scratch, "out")
                p = run(shutil.which("cpack"), "-G", "DEB", "-B", out,
                        "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        env=dict(os.environ, PATH=path))
                said = b" ".join((p.stdout + p.stderr).split()).decode()
                self.assertNotEqual(p.returncode, 0, said)
                self.assertIn("%s cannot be found on the PATH" % tool, said)
                self.assertIn("install the Debian packages file and dpkg-dev", said)
                self.assertEqual(glob.glob(os.path.join(out, "**", "*.deb"), recursive=True), [])

    def test_every_control_member_that_cpack_makes_is_kept(self):
        """packaging/deb-size.cmake rewrites the control file alone: a
        maintainer script or a trigger given to CPack stays, with its mode."""
        need("cpack", "dpkg-deb", "dpkg-shlibdeps")
        with tempfile.TemporaryDirectory() as scratch:
            extra = {"postinst": (b"#!/bin/sh\nset -e\n", 0o755),
                     "triggers": (b"activate-noawait ldconfig\n", 0o644)}
            for name, (data, mode) in extra.items():
                with open(os.path.join(scratch, name), "wb") as f:
                    f.write(data)
                os.chmod(os.path.join(scratch, name), mode)
            members = []
            for repack in False, True:
                out = os.path.join(scratch, "repacked" if repack else "cpack")
                p = run("cpack", "-G", "DEB", "-B", out, "-D",
                        "CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA=" + ";".join(
                            os.path.join(scratch, name) for name in extra),
                        *([] if repack else ["-D", "CPACK_POST_BUILD_SCRIPTS="]),
                        "--config", os.path.join(BUILD, "CPackConfig.cmake"))
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                (deb,) = glob.glob(os.path.join(out, "*.deb"))
                members.append(control_members(deb))
        made, repacked = members
        self.assertEqual(list(repacked), list(made))
        self.assertLessEqual({"./control", "./md5sums", "./postinst", "./triggers"}, set(made))
        for name, (data, mode) in extra.items():
            self.assertEqual(repacked["./" + name], (mode, 0, 0, data), name)
        # all as CPack made it, but the count of Installed-Size
        for control in made, repacked:
            *mode, data = control["./control"]
            control["./control"] = (*mode, re.sub(rb"(?m)^Installed-Size: \d+\n", b"", data))
        self.assertEqual(repacked, made)


def control_members(deb):
    """{name: (mode, uid, gid, bytes)} of each member of a .deb's
    control.tar.gz, in its order."""
    data = subprocess.run(["ar", "p", deb, "control.tar.gz"], capture_output=True,
                          check=True, timeout=TIMEOUT).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        return {m.name: (m.mode, m.uid, m.gid, t.extractfile(m).read() if m.isfile() else None)
                for m in t.getmembers()}


class Switches(unittest.TestCase):
    """A static build and a DOS build are made by their toolchains alone:
    asked for by hand, the configure stops and names the toolchains."""

    places = ("native",)
    idle = True

    def test_a_kind_asked_for_by_hand_names_its_toolchains(self):
        need("cmake")
        for kind in "static", "dos":
            with self.subTest(kind), tempfile.TemporaryDirectory() as scratch:
                p = run("cmake", "-S", SOURCE, "-B", scratch, "-DCOUNTDOWN_%s=ON" % kind.upper())
                said = b" ".join((p.stdout + p.stderr).split()).decode()
                self.assertNotEqual(p.returncode, 0, said)
                self.assertIn("COUNTDOWN_%s is set by its toolchain alone" % kind.upper(), said)
                for platform in of_kind(kind):
                    self.assertIn("cmake/" + platform.toolchain, said)
                self.assertFalse(os.path.exists(os.path.join(scratch, "Makefile")))


if __name__ == "__main__":
    unittest.main()
