"""The BSDs, as far as a machine without their C libraries can tell: the
link line that a build there would run, from a configure for each with
Debian's clang aimed at it (nothing is compiled or linked)."""

import os
import shlex
import subprocess
import tempfile
import unittest

from common import TIMEOUT, need

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
COMPILER = "clang++-16"
SYSTEMS = [("FreeBSD", "x86_64-unknown-freebsd13"), ("NetBSD", "x86_64-unknown-netbsd9"),
           ("OpenBSD", "x86_64-unknown-openbsd7")]
# GCC's, for the Linux build: clang warns of them on a BSD
LINUX_ONLY = ["-static-libstdc++", "-static-libgcc"]


class LinkLine(unittest.TestCase):
    idle = True

    def test_takes_the_elf_hardening_and_none_of_linuxs_flags(self):
        need("cmake", COMPILER)
        for system, target in SYSTEMS:
            with self.subTest(system), tempfile.TemporaryDirectory() as build:
                # No C library to link against: CMake's checks compile only.
                p = subprocess.run(["cmake", "-S", REPOSITORY, "-B", build,
                                    "-DCMAKE_SYSTEM_NAME=" + system,
                                    "-DCMAKE_SYSTEM_PROCESSOR=x86_64",
                                    "-DCMAKE_CXX_COMPILER=" + COMPILER,
                                    "-DCMAKE_CXX_COMPILER_TARGET=" + target,
                                    "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY"],
                                   capture_output=True, timeout=TIMEOUT)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                rules = os.path.join(build, "CMakeFiles/countdown.dir")
                with open(os.path.join(rules, "link.txt")) as f:
                    link = shlex.split(f.read())
                self.assertIn("--target=" + target, link)
                # the program that Linux and macOS build too
                self.assertIn("CMakeFiles/countdown.dir/src/posix.cpp.o", link)
                self.assertIn("-Wl,-z,relro,-z,now", link)
                self.assertEqual([flag for flag in link if flag in LINUX_ONLY], [])
                with open(os.path.join(rules, "build.make")) as f:
                    self.assertIn("--remove-section=.comment", f.read())


if __name__ == "__main__":
    unittest.main()
