"""The plain build, as the README gives it, with the oldest CMake and C++
compiler that the README names: Debian 11's, in a root of its own that
tests/oldest-root makes with debootstrap (tests/run makes it beside the
builds; without one there, the test makes it)."""

import os
import re
import subprocess
import unittest

from common import TIMEOUT, display, need

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
ROOT = os.environ.get("COUNTDOWN_OLDEST_ROOT", "")


def readme_needs():
    """The oldest CMake (major.minor) and GCC (major) that the README says
    the plain build needs."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = " ".join(f.read().split())
    cmake = re.search(r"CMake (\d+\.\d+) or later", readme)
    gcc = re.search(r"GCC (\d+) or later", readme)
    assert cmake and gcc, "the README names no oldest CMake and GCC"
    return cmake[1], gcc[1]


def chroot(*argv):
    return subprocess.run(["chroot", ROOT, *argv], capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=5 * TIMEOUT)


class Debian11(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need("chroot", "debootstrap")
        if os.geteuid() != 0:
            raise unittest.SkipTest("debootstrap and chroot need root")
        p = subprocess.run([os.path.join(SOURCE, "tests/oldest-root"), ROOT],
                           capture_output=True, timeout=10 * TIMEOUT)
        if p.returncode != 0:
            reason = "no Debian 11 root: " + p.stderr.decode()
            if os.environ.get("COUNTDOWN_REQUIRE_ALL_TOOLS"):
                raise AssertionError(reason)
            raise unittest.SkipTest(reason)

    def test_the_tools_are_the_oldest_that_the_readme_names(self):
        cmake, gcc = readme_needs()
        version = re.search(rb"cmake version (\d+\.\d+)\.", chroot("cmake", "--version").stdout)
        self.assertEqual(version[1].decode(), cmake)
        self.assertEqual(chroot("g++", "-dumpversion").stdout.decode().strip().split(".")[0], gcc)

    def test_the_plain_build_builds_and_runs_there(self):
        # the source as it is here, less what builds added to it
        subprocess.run(["rm", "-rf", os.path.join(ROOT, "src")], check=True)
        os.mkdir(os.path.join(ROOT, "src"))
        p = subprocess.run(["sh", "-c", 'tar -c -C "$0" --exclude="./build*" --exclude=./.git '
                            '--exclude=__pycache__ --exclude=./dist . | tar -x -C "$1"',
                            SOURCE, os.path.join(ROOT, "src")], capture_output=True,
                           timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        p = chroot("sh", "-ec", "cd /src && cmake -S . -B build && cmake --build build")
        output = (p.stdout + p.stderr).decode()
        self.assertEqual(p.returncode, 0, output)
        self.assertNotIn("warning", output.lower(), "the oldest compiler warns")
        p = chroot("/src/build/countdown", "2")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, display(2), b""))


if __name__ == "__main__":
    unittest.main()
