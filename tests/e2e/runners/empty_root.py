"""A static executable in an empty root."""

import os
import shutil

import cases

from .base import Runner


class EmptyRoot(Runner):
    """A static executable in a root that holds it alone (and, for another
    machine's, the qemu-user that runs it, on the processor `cpu`), with no
    C library to lean on; `path`, where it lies inside.  libfaketime cannot
    reach a static executable: real time only."""

    def __init__(self, root, qemu=None, cpu=None, path="/countdown"):
        if qemu:
            shutil.copy(qemu, os.path.join(root, os.path.basename(qemu)))
        # Only root may chroot; anyone else, in a user namespace of their own.
        enter = ["chroot"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "chroot"]
        self.runner = [*enter, root,
                       *(["/" + os.path.basename(qemu), "-cpu", cpu] if qemu else [])]
        super().__init__(path, self.runner)

    def arguments(self):
        """The shared table's argument cases: in real time, so only those
        that count 1 at most."""
        return cases.arguments(most=1), None

    @staticmethod
    def left_out():
        """The rows of the shared tables that a static executable does
        not run here, by reason."""
        return dict([cases.WINDOWS_ALONE, cases.DOS_ALONE, (
            "argument rows that count above 1: real time, on every machine",
            lambda row: cases.of_kind(row, "RULE", "ARGV") and row.count > 1), (
            "outputs above 2: real time, on every machine",
            lambda row: cases.of_kind(row, "OUTPUT") and row.count > 2), (
            "a file that takes some bytes only: the glibc builds' (Linux), the same write",
            lambda row: cases.of_kind(row, "limit")), (
            "a handle for reading only: LAUNCH.COM's, under DOS",
            lambda row: cases.of_kind(row, "read-only"))])

