"""What the built command takes from the C library, read from its dynamic
symbols: on glibc's 32-bit targets, only calls with a 64-bit time_t."""

import os
import re
import unittest

from common import dynamic_symbols, multiarch, need

# the build under test
COUNTDOWN = os.environ.get("COUNTDOWN", "")


def stem(name):
    """A time call's name without its 64-bit marks: __clock_gettime64 and
    clock_gettime, __fstat64_time64 and fstat64 and fstat share one."""
    return re.sub(r"(_time)?64", "", name.lstrip("_"))


class Time64(unittest.TestCase):
    places = ("cross",)
    idle = True

    def test_the_clock_and_every_time_call_are_64_bit(self):
        # libc6 of the command's architecture, as a Debian machine runs it
        libc = "/lib/%s/libc.so.6" % multiarch(COUNTDOWN)
        need("readelf", libc)
        exported = {(name, version) for name, version, defined in dynamic_symbols(libc)
                    if defined}
        # A 32-bit target's calls with a 64-bit time_t came with glibc
        # 2.34, each beside the old call of the same stem; a 64-bit target
        # has none, its time_t being 64-bit throughout.
        time64 = {name for name, version in exported
                  if version == "GLIBC_2.34" and name.startswith("__") and "64" in name}
        stems = {stem(name) for name in time64}
        time32 = {name for name, _ in exported if name not in time64 and stem(name) in stems}
        imported = {name for name, _, defined in dynamic_symbols(COUNTDOWN) if not defined}
        self.assertEqual(imported & time32, set(), "calls that stop in 2038")
        if time64:
            self.assertTrue(imported & {"__timespec_get64", "__clock_gettime64"},
                            "no 64-bit clock among %s" % sorted(imported))


if __name__ == "__main__":
    unittest.main()
