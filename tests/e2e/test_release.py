"""The release: every artifact built twice from one commit gives the same
bytes, the checksums hold, and the package's modes do not depend on the
umask of the checkout."""

import filecmp
import os
import subprocess
import tempfile
import unittest
import zipfile

from common import TIMEOUT, need

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
VERSION = os.environ.get("COUNTDOWN_VERSION", "")


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=5 * TIMEOUT, **kw)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need("git", "zip", "groff", "cpack", "dpkg-shlibdeps", "x86_64-w64-mingw32-g++-posix",
             "aarch64-linux-gnu-g++", "arm-linux-gnueabihf-g++", "i686-linux-gnu-g++")
        cls.scratch = tempfile.TemporaryDirectory()
        cls.dists = [os.path.join(cls.scratch.name, name) for name in ("one", "two")]
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)  # the release takes the commit's
        for dist in cls.dists:
            p = run(os.path.join(SOURCE, "packaging/release"), dist, cwd=SOURCE, env=env)
            assert p.returncode == 0, (p.stdout + p.stderr).decode()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_holds_every_artifact(self):
        v = VERSION
        self.assertEqual(sorted(os.listdir(self.dists[0])), sorted([
            "SHA256SUMS", "COUNTDOW.ZIP", "countdown-%s.tar.gz" % v,
            "countdown-%s-windows-x86_64.zip" % v,
            *("countdown_%s_%s.deb" % (v, arch) for arch in ("amd64", "arm64", "armhf", "i386"))]))

    def test_two_builds_give_the_same_bytes(self):
        names = sorted(os.listdir(self.dists[0]))
        self.assertEqual(names, sorted(os.listdir(self.dists[1])))
        match, mismatch, errors = filecmp.cmpfiles(*self.dists, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))

    def test_the_checksums_hold(self):
        p = run("sha256sum", "-c", "SHA256SUMS", cwd=self.dists[0])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(len(p.stdout.splitlines()), len(os.listdir(self.dists[0])) - 1)

    def test_the_windows_zip_has_the_command_its_page_and_the_licence(self):
        path = os.path.join(self.dists[0], "countdown-%s-windows-x86_64.zip" % VERSION)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.namelist(), ["countdown.exe", "countdown.txt", "LICENSE.txt"])
            for name in ("countdown.txt", "LICENSE.txt"):
                text = z.read(name)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
                self.assertNotIn(b"\b", text, name)
            page = z.read("countdown.txt")
            for words in [b"EXIT STATUS", b"cmd.exe", b"batch file", b"ERRORLEVEL", b"Ctrl-C",
                          b"pipe", b"full disk", b"CR LF", b"countdown 30 && shutdown /r"]:
                self.assertIn(words, b" ".join(page.split()))  # across line breaks
            self.assertNotRegex(page, rb"(?i)signal|reboot|\btee\b|BSD|COUNTDOW\.COM")
            self.assertEqual(z.read("countdown.exe")[:2], b"MZ")


class Umask(unittest.TestCase):
    def test_a_tree_unpacked_under_umask_0002_packages_cleanly(self):
        need("git", "cpack", "dpkg-shlibdeps", "lintian")
        with tempfile.TemporaryDirectory() as scratch:
            script = """umask 0002
                git -C "$0" archive HEAD | tar -x -C "$1"
                cmake -S "$1" -B "$1/build" -DCOUNTDOWN_TESTS=OFF >/dev/null
                cmake --build "$1/build" -j2 >/dev/null
                cd "$1/build" && cpack -G DEB -B "$1/deb" >/dev/null"""
            p = run("sh", "-ec", script, SOURCE, scratch)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            (deb,) = [f for f in os.listdir(os.path.join(scratch, "deb")) if f.endswith(".deb")]
            p = run("lintian", "--fail-on", "error,warning", os.path.join(scratch, "deb", deb))
            self.assertEqual(p.returncode, 0, p.stdout.decode())


if __name__ == "__main__":
    unittest.main()
