"""What the scheduler kept from a run, from Linux's /proc/PID/schedstat:
the time a process spent ready to run but waiting for a CPU.  On a loaded
machine a value can come late because the command, or its reader, waited
for one: those waits are measured, and allowed for."""

import os
import select
import time

from common import TIMEOUT, updates_with_times
from runners import Finished

# how often the reader notes the command's waits while nothing arrives
SAMPLE = 0.05


def schedstat(path):
    """(seconds on a CPU, seconds waiting for one) of the task at `path`."""
    with open(path) as f:
        on, waiting = f.read().split()[:2]
    return int(on) / 1e9, int(waiting) / 1e9


class Watched:
    """A run on a pipe, and what the scheduler did with it: `waited`, the
    seconds that the command waited for a CPU; `allowed`, for each update,
    the seconds that the command and its reader waited for one from just
    before the change of second that it shows to its arrival."""

    def __init__(self, finished, waited, allowed):
        self.finished, self.waited, self.allowed = finished, waited, allowed

    def lateness(self):
        """How late each update came after its change of second, less the
        time that the command and its reader waited for a CPU meanwhile."""
        return [t % 1.0 - allowed for (t, _), allowed in zip(self.arrivals(), self.allowed)]

    def arrivals(self):
        return updates_with_times(self.finished.chunks)


def own_task(p):
    """The schedstat files of the process `p` itself."""
    return ["/proc/%d/schedstat" % p.pid]


def watch(runner, args, env=None, tasks=own_task):
    """Runs the command on a pipe, noting with each chunk that arrives, and
    every SAMPLE seconds between, the waits of the command and of this
    reader; the command's own is read once it has ended, before it is
    reaped.  `tasks`, given the process started, lists the schedstat files
    of the tasks that run the command, as far as they are there yet: by
    default the process itself; the waits of a task that has ended stay as
    they were last read.  Once the command has first written, its tasks
    are those found then: finding them can take the reader milliseconds
    (Wine's, a look through every process), and an update that came
    meanwhile would be read that much late."""
    reader, writer = os.pipe()
    began = time.monotonic()
    p = runner.start(args, writer, env=env)
    os.close(writer)
    samples = []  # (calendar time, waits so far of the command and the reader)
    last = {}  # the waits of each of the command's tasks, as last read
    found = []  # its tasks, as found at its first write

    def sample(at=None):
        at = at or time.time()
        for path in found or tasks(p):
            try:
                last[path] = schedstat(path)[1]
            except OSError:
                pass
        waited = sum(last.values()) + schedstat("/proc/thread-self/schedstat")[1]
        samples.append((at, waited))

    chunks, allowed = [], []
    deadline = began + TIMEOUT
    while time.monotonic() < deadline:
        if not select.select([reader], [], [], SAMPLE)[0]:
            sample()
            continue
        data = os.read(reader, 4096)
        arrived = time.time()
        if not data:
            break
        # (the time of arrival first: finding the tasks takes some)
        sample(arrived)
        found = found or list(last)
        arrived, waited = samples[-1]
        chunks.append((arrived, data))
        # from the last note before the change of second that it shows
        change = int(arrived)
        before = [w for t, w in samples if t < change]
        for _ in range(data.count(b"\r")):
            allowed.append(waited - before[-1] if before else waited)
    os.close(reader)
    if time.monotonic() >= deadline:
        p.kill()
    # ended, not yet reaped: its figures are still there
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    elapsed = time.monotonic() - began
    sample()
    waited = sum(last.values())
    stderr = p.stderr.read()
    p.stderr.close()
    status = p.wait(TIMEOUT)
    return Watched(Finished(status, b"".join(c for _, c in chunks), stderr, chunks, elapsed),
                   waited, allowed)
