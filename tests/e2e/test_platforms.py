"""The facts of cmake/platforms.txt against the tools that know them:
dpkg's own architectures, and qemu-user's processors, each of which runs
a build for itself and no build for a newer one."""

import os
import subprocess
import tempfile
import unittest

from common import TIMEOUT, need
from platforms import PLATFORMS

# Code that a newer processor's flags make into its own instructions: a
# loop to vectorize, a sum in floating point, a call that returns
PROBE = b"""#include <cstdio>
__attribute__((noinline)) void add(int *a, const int *b, int n) {
    for (int i = 0; i < n; ++i)
        a[i] += b[i];
}
int main(int argc, char **) {
    int a[64] = {}, b[64];
    for (int i = 0; i < 64; ++i)
        b[i] = i * argc;
    add(a, b, 64);
    volatile double d = argc;
    d = d * 1.5;
    std::printf("%d %g\\n", a[63], d);
}
"""


def triple(platform):
    return platform.compiler.split("-g++")[0]


class Table(unittest.TestCase):
    idle = True

    def test_each_debian_architecture_is_dpkg_s(self):
        need("dpkg-architecture")
        for p in PLATFORMS:
            if not p.deb:
                continue
            with self.subTest(p.name):
                facts = dict(line.split("=", 1) for line in subprocess.run(
                    ["dpkg-architecture", "-a", p.deb], capture_output=True, check=True,
                    timeout=TIMEOUT, text=True).stdout.splitlines())
                # its compiler's triple, its C library's folder for a glibc
                # build, its width
                self.assertEqual(facts["DEB_HOST_GNU_TYPE"], triple(p))
                if p.kind == "deb":
                    self.assertEqual(facts["DEB_HOST_MULTIARCH"], p.multiarch)
                self.assertEqual(facts["DEB_HOST_ARCH_BITS"], str(p.bits))


class OldestProcessor(unittest.TestCase):
    """Each processor that qemu-user runs a build on is as old as the
    table says: a build for it runs there, and one with the newer
    processor's flags dies there of an illegal instruction, while the
    same runs on qemu's newest."""

    def test_a_build_for_a_newer_processor_fails_there(self):
        emulated = [p for p in PLATFORMS if p.cpu]
        need(*{p.compiler for p in emulated}, *{"qemu-%s-static" % p.qemu for p in emulated})
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "probe.cpp")
            with open(source, "wb") as f:
                f.write(PROBE)
            for p in emulated:
                with self.subTest(p.name):
                    self.assertTrue(p.newer, "nothing that this processor cannot run")
                    runs = {}
                    for name, flags in ("plain", ()), ("newer", p.newer):
                        executable = os.path.join(scratch, "%s-%s" % (p.name, name))
                        subprocess.run([p.compiler, "-O3", *flags, source, "-o", executable],
                                       check=True, timeout=TIMEOUT)
                        for cpu in p.cpu, "max":
                            runs[name, cpu] = subprocess.run(
                                ["qemu-%s-static" % p.qemu, "-cpu", cpu,
                                 "-L", "/usr/" + triple(p), executable, "1"],
                                capture_output=True, timeout=TIMEOUT).returncode
                    self.assertEqual(runs, {("plain", p.cpu): 0, ("plain", "max"): 0,
                                            ("newer", p.cpu): -4, ("newer", "max"): 0})


if __name__ == "__main__":
    unittest.main()
