"""The platforms of cmake/platforms.txt, as the build and the packaging
read them: one Platform for each row, its columns as fields (None for
"-"), in the table's order."""

import dataclasses
import os

TABLE = os.path.realpath(os.path.join(os.path.dirname(__file__), "../../cmake/platforms.txt"))


@dataclasses.dataclass(frozen=True)
class Platform:
    name: str
    kind: str
    toolchain: str | None
    folder: str
    processor: str
    bits: int
    deb: str | None
    rpm: str | None
    compiler: str | None
    multiarch: str | None
    machine: int | None
    qemu: str | None
    cpu: str | None
    newer: tuple  # the compiler's flags
    packages: tuple
    artifacts: tuple  # with "{version}" for the project's version

    def shipped(self, version):
        """The files that the release makes of it, for `version`."""
        return [a.format(version=version) for a in self.artifacts]

    def artifact(self, suffix, version):
        """Its one artifact whose name ends with `suffix`."""
        (name,) = [a for a in self.shipped(version) if a.endswith(suffix)]
        return name


def _read():
    rows = []
    fields = dataclasses.fields(Platform)
    with open(TABLE) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            *columns, packages = line.split()[:len(fields) - 1]
            artifacts = line.split()[len(fields) - 1:]
            values = [None if c == "-" else c for c in columns]
            values[5] = int(values[5])
            values[10] = None if values[10] is None else int(values[10], 0)
            values[13] = tuple(values[13].split(",")) if values[13] else ()
            rows.append(Platform(*values, tuple(p for p in packages.split(",") if p != "-"),
                                 tuple(a for a in artifacts if a != "-")))
    return rows


PLATFORMS = _read()


def of_kind(kind):
    return [p for p in PLATFORMS if p.kind == kind]
