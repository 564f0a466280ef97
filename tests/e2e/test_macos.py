"""The macOS builds, checked as Mach-O files, since nothing here runs
them: what a Mac's loader reads of the executable, what it takes from
the system, and on Apple silicon the signature without which it would
not start."""

import hashlib
import os
import struct
import subprocess
import unittest

from common import TIMEOUT, need

# the build under test
COUNTDOWN = os.environ.get("COUNTDOWN", "")

OBJDUMP = "llvm-objdump-16"
NM = "llvm-nm-16"
# llvm-objdump's name for each build's CPU, and the oldest macOS that
# must start it: timespec_get came with 10.15; Apple silicon with 11.
CPUS = {"x86_64": ("X86_64", (10, 15)), "arm64": ("ARM64", (11, 0))}
CPU, OLDEST = CPUS.get(os.environ.get("COUNTDOWN_CPU", ""), (None, None))


def setUpModule():
    if CPU is None:
        raise unittest.SkipTest("COUNTDOWN_CPU names no macOS build's CPU (x86_64 or arm64)")


def headers():
    """The Mach header's fields, and each load command's fields, in order,
    as llvm-objdump lists them."""
    need(OBJDUMP)
    listing = subprocess.run([OBJDUMP, "--macho", "--private-headers", COUNTDOWN],
                             capture_output=True, check=True, timeout=TIMEOUT).stdout.decode()
    lines = listing.splitlines()
    at = lines.index("Mach header")
    header = dict(zip(lines[at + 1].split(), lines[at + 2].split()))
    header["flags"] = lines[at + 2].split()[7:]
    commands = []
    for line in lines[at + 3:]:
        if line.startswith("Load command"):
            commands.append({})
        elif commands and line.split():
            key, _, value = line.strip().partition(" ")
            commands[-1].setdefault(key, value.strip())
    return header, commands


def version(text):
    return tuple(int(part) for part in text.split("."))


class MachO(unittest.TestCase):
    idle = True

    @classmethod
    def setUpClass(cls):
        cls.header, cls.commands = headers()

    def test_a_position_independent_executable_for_its_cpu(self):
        self.assertEqual(self.header["magic"], "MH_MAGIC_64")
        self.assertEqual(self.header["cputype"], CPU)
        self.assertEqual(self.header["filetype"], "EXECUTE")
        self.assertIn("PIE", self.header["flags"])

    def test_starts_on_the_oldest_macos_it_is_for(self):
        (build,) = [c for c in self.commands if c["cmd"] == "LC_BUILD_VERSION"]
        self.assertEqual(build["platform"], "macos")
        self.assertLessEqual(version(build["minos"]), OLDEST)

    def test_loads_libsystem_alone(self):
        libraries = [(c["cmd"], c["name"].split(" (offset")[0]) for c in self.commands
                     if c["cmd"].endswith("DYLIB") and c["cmd"] != "LC_ID_DYLIB"]
        self.assertEqual(libraries, [("LC_LOAD_DYLIB", "/usr/lib/libSystem.B.dylib")])

    def test_takes_the_clock_and_write_from_libsystem(self):
        need(NM)
        listing = subprocess.run([NM, "-m", "-u", COUNTDOWN], capture_output=True, check=True,
                                 timeout=TIMEOUT).stdout.decode()
        imports = {line.split()[2]: line.split()[-1] for line in listing.splitlines()}
        self.assertEqual(imports.get("_timespec_get"), "libSystem)")
        self.assertEqual(imports.get("_write"), "libSystem)")
        self.assertEqual({name for name, library in imports.items() if library != "libSystem)"},
                         set())


# Code signing's blobs: a superblob indexing a code directory, which holds
# a hash of each page of the file before the signature
SUPERBLOB, CODE_DIRECTORY, CMS_SIGNATURE = 0xfade0cc0, 0xfade0c02, 0x10000
ADHOC, SHA256 = 0x2, 2


class CodeSignature(unittest.TestCase):
    places = ("arm64",)
    idle = True

    def test_an_ad_hoc_signature_whose_page_hashes_match(self):
        _, commands = headers()
        signatures = [c for c in commands if c["cmd"] == "LC_CODE_SIGNATURE"]
        self.assertEqual(len(signatures), 1, "no code signature")
        (signature,) = signatures
        offset, size = int(signature["dataoff"]), int(signature["datasize"])
        with open(COUNTDOWN, "rb") as f:
            data = f.read()
        self.assertLessEqual(offset + size, len(data))
        blob = data[offset:offset + size]
        magic, _, count = struct.unpack_from(">III", blob)
        self.assertEqual(magic, SUPERBLOB)
        slots = dict(struct.unpack_from(">II", blob, 12 + 8 * i) for i in range(count))
        # ad hoc: no signer's certificate, which would need one of Apple's
        cms = slots.get(CMS_SIGNATURE)
        self.assertTrue(cms is None or struct.unpack_from(">II", blob, cms)[1] == 8)
        cd = slots[0]
        (magic, _, _, flags, hashes, identity, _, pages, limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, cd)
        self.assertEqual(magic, CODE_DIRECTORY)
        self.assertTrue(flags & ADHOC, hex(flags))
        self.assertEqual(blob[cd + identity:].split(b"\0")[0], b"countdown")
        self.assertEqual((hash_type, hash_size), (SHA256, 32))
        self.assertEqual(limit, offset, "the signature covers all that comes before it")
        page = 1 << page_shift
        self.assertEqual(pages, -(-limit // page))
        for i in range(pages):
            at = cd + hashes + i * hash_size
            self.assertEqual(blob[at:at + hash_size],
                             hashlib.sha256(data[i * page:min((i + 1) * page, limit)]).digest(),
                             "page %d" % i)


if __name__ == "__main__":
    unittest.main()
