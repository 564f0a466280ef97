"""The install rules and the Debian package, checked by unpacking the
package into a scratch folder: nothing is installed on the machine."""

import glob
import os
import subprocess
import tempfile
import unittest

from common import TIMEOUT, display, need

BUILD = os.environ.get("COUNTDOWN_BUILD", "")


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=TIMEOUT, **kw)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


class Install(unittest.TestCase):
    def test_installs_the_command_and_its_page(self):
        with tempfile.TemporaryDirectory() as prefix:
            p = run("cmake", "--install", BUILD, "--prefix", prefix)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(files_under(prefix),
                             ["bin/countdown", "share/man/man1/countdown.1"])
            self.assertTrue(os.access(os.path.join(prefix, "bin/countdown"), os.X_OK))

    def test_the_page_renders_without_warnings(self):
        need("groff")
        page = os.path.join(os.path.dirname(__file__), "../../man/countdown.1")
        p = run("groff", "-man", "-ww", "-z", page)
        self.assertEqual((p.returncode, p.stderr), (0, b""))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need("cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "man")
        cls.scratch = tempfile.TemporaryDirectory()
        p = run("cpack", "-G", "DEB", "-B", cls.scratch.name,
                "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        assert p.returncode == 0, p.stdout + p.stderr
        (cls.deb,) = glob.glob(os.path.join(cls.scratch.name, "*.deb"))
        cls.root = os.path.join(cls.scratch.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_holds_what_debian_expects(self):
        self.assertEqual(files_under(self.root), ["usr/bin/countdown",
                                                  "usr/share/doc/countdown/changelog.gz",
                                                  "usr/share/doc/countdown/copyright",
                                                  "usr/share/man/man1/countdown.1.gz"])
        fields = run("dpkg-deb", "-f", self.deb, "Section", "Depends").stdout.decode()
        self.assertIn("Section: utils", fields)
        self.assertIn("Depends: libc6", fields)

    def test_the_unpacked_command_counts(self):
        p = run(os.path.join(self.root, "usr/bin/countdown"), "2", stdin=subprocess.DEVNULL)
        self.assertEqual(p.stdout, display(2))
        self.assertEqual(p.returncode, 0)

    def test_the_unpacked_page_renders_cleanly(self):
        page = os.path.join(self.root, "usr/share/man/man1/countdown.1.gz")
        p = run("man", "-l", page, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_STDERR="1"))
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"countdown", p.stdout)
        self.assertIn(b"EXIT STATUS", p.stdout)
        self.assertNotIn(b"warning", p.stderr)

    def test_lintian_finds_no_errors_or_warnings(self):
        p = run("lintian", "--fail-on", "error,warning", self.deb)
        self.assertEqual(p.returncode, 0, p.stdout.decode())
        self.assertNotRegex(p.stdout.decode(), r"(?m)^[EW]: ")


if __name__ == "__main__":
    unittest.main()
