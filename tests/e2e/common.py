"""What the end-to-end tests share: the tools they need, the executables'
headers, the exact display, reading and timing what arrives.  (Running
the command is the runners' part: the runners package.)"""

import os
import re
import select
import shutil
import subprocess
import time
import unittest

from cases import OUTPUTS
from platforms import PLATFORMS, of_kind

TIMEOUT = 60  # seconds; no run here should come near it



def need(*tools):
    """Skip when a tool is missing, unless the test command, which installs
    every tool, asked for them all: then a missing tool is a failure."""
    missing = [t for t in tools if not (shutil.which(t) or os.path.exists(t))]
    if missing:
        reason = "missing: " + " ".join(missing)
        if os.environ.get("COUNTDOWN_REQUIRE_ALL_TOOLS"):
            raise AssertionError(reason)
        raise unittest.SkipTest(reason)


# Debian's multiarch folder for each ELF machine number
MULTIARCH = {p.machine: p.multiarch for p in of_kind("deb")}


def elf_machine(executable):
    """The ELF machine number of an executable, or None."""
    with open(executable, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        return None
    return int.from_bytes(header[18:20], "little")


# The PE machine numbers of the Windows builds, and their processors
PE_MACHINES = {p.machine: p.processor for p in of_kind("windows")}


def pe_machine(executable):
    """The machine of a Windows executable, as PE_MACHINES names it, or None."""
    with open(executable, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        return None
    pe = int.from_bytes(data[0x3c:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return PE_MACHINES.get(int.from_bytes(data[pe + 4:pe + 6], "little"))


def multiarch(executable):
    """The Debian multiarch name of an executable, from its ELF header."""
    return MULTIARCH.get(elf_machine(executable))


def read(folder, name):
    """The bytes of the file `name` in `folder`."""
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def files_under(top):
    """Every file below `top`, by its path from there, in order."""
    return sorted(os.path.relpath(os.path.join(d, f), top)
                  for d, _, names in os.walk(top) for f in names)


def update(n):
    return "\r%8d" % n


def pieces(count):
    """What a run writes, piece by piece: line break, updates, line break
    (cases.OUTPUTS, for the counts it has)."""
    if count in OUTPUTS:
        return OUTPUTS[count]
    return [b"\n", *(update(n).encode() for n in range(count, 0, -1)), b"\n"]


def display(count, newline="\n"):
    """The exact bytes of a run, as the reader gets them."""
    return b"".join(pieces(count)).replace(b"\n", newline.encode())


def read_timed(fd, timeout=TIMEOUT):
    """Every chunk as it arrives, with the calendar time of its arrival,
    until end of file (or the pseudo-terminal's EIO), or for `timeout`
    seconds at most."""
    chunks = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            break
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append((time.time(), data))
    return chunks


def elf_header(executable):
    with open(executable, "rb") as f:
        return f.read(64)


def dynamically_linked(executable):
    """Whether an ELF executable has a program interpreter, and so can take
    a preloaded library."""
    with open(executable, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF":
        return False
    wide = data[4] == 2
    phoff = int.from_bytes(data[32:40] if wide else data[28:32], "little")
    size = int.from_bytes(data[54:56] if wide else data[42:44], "little")
    count = int.from_bytes(data[56:58] if wide else data[44:46], "little")
    return any(int.from_bytes(data[phoff + i * size:phoff + i * size + 4], "little") == 3
               for i in range(count))  # PT_INTERP


# Every call that could put bytes on stdout
OUTPUT_CALLS = "write,writev,pwrite64,pwritev,pwritev2"


def strace(log, **env):
    """What runs the command under strace, logging its output calls to
    `log`; `env` goes to the command alone, not to strace."""
    # LeakSanitizer cannot work in a traced process, and ends it with 1.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                 "detect_leaks=0"]))
    return ["strace", "-f", "-qq", "-xx", "-e", "trace=" + OUTPUT_CALLS, "-o", log,
            *("-E%s=%s" % item for item in env.items())]


def output_calls(log):
    """(call, bytes or None, result) of each output call on stdout that
    strace logged; the bytes are those of a plain write."""
    calls = []
    with open(log) as f:
        for line in f:
            m = re.match(r'\d+ +(\w+)\(1, (?:"((?:\\x[0-9a-f]{2})*)")?.*\) += (-?\d+)', line)
            if m:
                data = m.group(2)
                calls.append((m.group(1), None if data is None else
                              bytes.fromhex(data.replace("\\x", "")), int(m.group(3))))
    return calls


def updates_with_times(chunks):
    """(arrival time, count) for each update, from the chunks as read."""
    return [(t, int(m.group(1))) for t, data in chunks
            for m in re.finditer(rb"\r *(\d+)", data)]


def wait_for_mid_second():
    """Sleeps until half a second after a change of second, so that a
    value shown at once, without a wait, cannot pass for one shown on time."""
    time.sleep((0.5 - time.time() % 1.0) % 1.0)


def check_live_updates(test, r, count):
    """Each update of a run arrived on its own, just after a change of
    second (generous bounds: the reader may lag on a busy machine).
    Returns how late each arrived, in seconds."""
    updates = updates_with_times(r.chunks)
    test.assertEqual([n for _, n in updates], list(range(count, 0, -1)))
    for t, n in updates:
        test.assertLess(t % 1.0, 0.25, "update %d arrived late" % n)
    for (t0, _), (t1, n) in zip(updates, updates[1:]):
        test.assertGreater(t1 - t0, 0.5, "update %d came with the one before" % n)
        test.assertLess(t1 - t0, 1.5)
    return [t % 1.0 for t, _ in updates]


def dynamic_symbols(path):
    """(name, version, defined) for each dynamic symbol of an ELF file of
    any architecture, as readelf lists them."""
    listing = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True,
                             check=True, timeout=TIMEOUT).stdout.decode()
    symbols = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            name, _, version = fields[7].partition("@")
            symbols.append((name, version.lstrip("@"), fields[6] != "UND"))
    return symbols


def hardening(path):
    """What hardening-check (devscripts) reads from an ELF file of any
    architecture: {check: (verdict, [functions it names])}, the verdict
    "yes", "no" or "unknown", the functions those of "unprotected:"."""
    listing = subprocess.run(["hardening-check", "--verbose", path], capture_output=True,
                             timeout=TIMEOUT).stdout.decode()
    checks = {}
    for line in listing.splitlines()[1:]:
        if line.startswith("\tunprotected: "):
            checks[check][1].append(line.split(": ", 1)[1])
        elif ": " in line:
            check, verdict = line.strip().split(": ", 1)
            checks[check] = (verdict.split(",")[0], [])
    return checks
