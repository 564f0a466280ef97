"""The release as the tests make it, under conditions that Debian's
reproducible-builds checks vary: the first run in the checkout, with its
own home and TMPDIR on disk, umask 002, a time zone, a locale and at most
4 processors of its own.  The static tests' fixture makes it once, into
the build folder; the release test makes a second run from its source
tarball and compares the two.

    python3 releases.py DIST    makes the first run into DIST (nothing
                                when the machine lacks what builds it)
"""

import contextlib
import ctypes
import os
import socket
import subprocess
import sys
import tempfile

from platforms import PLATFORMS

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../.."))
TIMEOUT = 600  # seconds, for a whole release
# what the release builds with, as it names them
TOOLS = subprocess.run([os.path.join(SOURCE, "packaging/release"), "--needs"],
                       capture_output=True, check=True, text=True).stdout.split()


def clean_environment():
    """The caller's environment without what the release must not depend on."""
    return {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in (
        "SOURCE_DATE_EPOCH", "TZ", "LANG", "LANGUAGE", "TMPDIR", "HOME")}


def release(top, dist, cpus, **kw):
    """Runs packaging/release of the tree `top` into `dist` on the
    processors `cpus`."""
    p = subprocess.run([os.path.join(top, "packaging/release"), dist], cwd=top,
                       capture_output=True, timeout=TIMEOUT,
                       preexec_fn=lambda: os.sched_setaffinity(0, cpus), **kw)
    assert p.returncode == 0, (p.stdout + p.stderr).decode()


CLONE_NEWUTS = 0x04000000


@contextlib.contextmanager
def other_host(host, domain):
    """What the block starts runs under another host name and domain name,
    as reprotest varies them: this thread in a UTS namespace of its own
    (which takes root), the machine's names left alone, and the thread's
    own namespace back after."""
    libc = ctypes.CDLL(None, use_errno=True)

    def check(result, call):
        if result != 0:
            raise OSError(ctypes.get_errno(), call)

    with open("/proc/thread-self/ns/uts") as own:
        check(libc.unshare(CLONE_NEWUTS), "unshare(CLONE_NEWUTS)")
        try:
            socket.sethostname(host)
            check(libc.setdomainname(domain.encode(), len(domain.encode())), "setdomainname")
            yield
        finally:
            check(libc.setns(own.fileno(), CLONE_NEWUTS), "setns")


def first_run(dist, scratch):
    """The first run, of the checkout, into `dist`, with its home and TMPDIR
    in `scratch`, a folder on disk."""
    for folder in "home", "tmp":
        os.makedirs(os.path.join(scratch, folder), exist_ok=True)
    release(SOURCE, dist, sorted(os.sched_getaffinity(0))[:4], umask=0o002,
            env=dict(clean_environment(), HOME=os.path.join(scratch, "home"),
                     TMPDIR=os.path.join(scratch, "tmp"), TZ="AAA+12", LANG="C.UTF-8"))


def main():
    dist = os.path.realpath(sys.argv[1])
    missing = [t for t in TOOLS if not (os.path.exists(t) if os.path.isabs(t) else any(
        os.access(os.path.join(d, t), os.X_OK) for d in os.environ["PATH"].split(os.pathsep)))]
    if missing:
        print("no release: missing", *missing)
        return
    with tempfile.TemporaryDirectory(dir=os.path.dirname(dist)) as scratch:
        first_run(dist, scratch)


if __name__ == "__main__":
    main()
