"""Leases: one holder at a time per box, across every process on this machine.

A lease is an exclusive lock on a file named for the box's address in the
fleet's lease directory. The operating system frees the lock when its holder
closes the file or dies, so a crashed controller leaves no stale lease. The
holder's name is written in the file for the next one to read.

A fan-out takes a shared lock on each box's file for the time of its call:
fan-outs do not exclude one another, a box leased by another holder is left
out of them, and a lease waits for the fan-out calls already running on its box.
"""

from __future__ import annotations

import os
import re
import sys
import tempfile
import time
from typing import IO, Dict, List, Optional, Sequence, Tuple

from ..errors import BoxError
from ._inventory import BoxEntry

__all__ = ["LeaseError", "FileLeases", "default_lease_dir", "acquire", "release", "refused"]

POLL_S = 0.05  # how often a waiting holder tries again
MAX_HOLDER_CHARS = 200
_HOLDER_AT = 16  # the holder's name is past the locked byte (a locked range cannot be read on Windows)


class LeaseError(BoxError):
    """The box is leased by another holder, who kept it past the wait; ``holder`` names them.

    A ``BoxError``, so that a fan-out's entry for a box leased by someone else is one too."""

    def __init__(self, message: str, box: str, holder: Optional[str], address: str = "") -> None:
        super().__init__(message, address)
        self.box = box
        self.holder = holder

    def __reduce__(self) -> Tuple[object, ...]:
        return type(self), (self.args[0], self.box, self.holder, self.address)


def _address(entry: BoxEntry) -> str:
    return f"{entry.ip}:{entry.port}"


def refused(entry: BoxEntry, holder: Optional[str]) -> LeaseError:
    """A fan-out's entry for a box another holder leases."""
    return LeaseError(
        f"box {entry.name!r} is leased by {holder or 'another holder'!r}; a fan-out leaves a leased box alone",
        entry.name,
        holder,
        _address(entry),
    )


def default_lease_dir() -> str:
    # one per user: a directory only its owner can write to, so no one else can plant a file in it
    name = f"tavro-fleet-{os.getuid()}" if hasattr(os, "getuid") else "tavro-fleet"
    return os.path.join(tempfile.gettempdir(), name)


def _check_private(directory: str) -> None:
    # The default directory is in the shared temporary directory: another user could have made it first.
    if not hasattr(os, "getuid"):  # pragma: no cover - Windows gives each user a temporary directory
        return
    status = os.lstat(directory)
    if status.st_uid != os.getuid() or status.st_mode & 0o022 or not os.path.isdir(directory) or os.path.islink(directory):
        raise PermissionError(
            f"the lease directory {directory} is not a directory only this user can write to; "
            "remove it, or give the fleet a lease_dir of your own"
        )


def _path(directory: str, entry: BoxEntry) -> str:
    address = re.sub(r"[^A-Za-z0-9.-]", "_", entry.ip)
    return os.path.join(directory, f"{address}-{entry.port}.lease")


if sys.platform == "win32":  # pragma: no cover - the same lease with the C runtime's byte-range lock
    import msvcrt

    def _try_lock(file: IO[bytes], shared: bool = False) -> bool:
        # no shared locks here: a fan-out takes the lock alone for its call
        file.seek(0)
        try:
            msvcrt.locking(file.fileno(), msvcrt.LK_NBLCK, 1)
        except OSError:
            return False
        return True

else:
    import fcntl

    def _try_lock(file: IO[bytes], shared: bool = False) -> bool:
        try:
            fcntl.flock(file.fileno(), (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        return True


def _holder(file: IO[bytes]) -> Optional[str]:
    file.seek(_HOLDER_AT)
    text = file.read(MAX_HOLDER_CHARS * 4).decode("utf-8", "replace").strip()
    return text or None


def _open(directory: str, entry: BoxEntry) -> IO[bytes]:
    os.makedirs(directory, mode=0o700, exist_ok=True)
    if directory == default_lease_dir():
        _check_private(directory)
    return open(_path(directory, entry), "a+b")


def acquire(directory: str, entry: BoxEntry, holder: str, timeout: float) -> IO[bytes]:
    """The lease's open file, once locked; ``LeaseError`` naming the holder after ``timeout`` s."""
    file = _open(directory, entry)
    try:
        deadline = time.monotonic() + timeout
        while not _try_lock(file):
            if time.monotonic() >= deadline:
                other = _holder(file)
                raise LeaseError(
                    f"box {entry.name!r} is leased by {other or 'another holder'!r}; waited {timeout:g} s",
                    entry.name,
                    other,
                    _address(entry),
                )
            time.sleep(POLL_S)
        file.seek(_HOLDER_AT)
        file.truncate()
        file.write(holder.encode("utf-8"))
        file.flush()
    except BaseException:
        file.close()
        raise
    return file


def release(file: IO[bytes]) -> None:
    try:
        file.seek(_HOLDER_AT)
        file.truncate()  # no stale name for the next one to read
    finally:
        file.close()  # closing frees the lock


class FileLeases:
    """Leases among the controllers of this machine that share ``directory``."""

    def __init__(self, directory: str) -> None:
        self.directory = directory

    def hold(self, entry: BoxEntry, holder: str, timeout: float) -> object:
        return acquire(self.directory, entry, holder, timeout)

    def let_go(self, held: object) -> None:
        release(held)  # type: ignore[arg-type]

    def share(self, entries: Sequence[BoxEntry]) -> Tuple[object, Dict[str, LeaseError]]:
        """Shared locks on ``entries`` for a fan-out: what to give back to ``unshare``, and
        the boxes left out, each with its error. (On Windows, whose locks are all exclusive,
        only the check: a lease taken during the fan-out's call does not wait for it.)"""
        files: List[IO[bytes]] = []
        left_out: Dict[str, LeaseError] = {}
        try:
            for entry in entries:
                file = _open(self.directory, entry)
                if _try_lock(file, shared=True):
                    if sys.platform == "win32":  # pragma: no cover - its lock is exclusive: a check, let go at once
                        file.close()
                    else:
                        files.append(file)
                else:
                    left_out[entry.name] = refused(entry, _holder(file))
                    file.close()
        except BaseException:
            self.unshare(files)
            raise
        return files, left_out

    def unshare(self, shared: object) -> None:
        for file in shared:  # type: ignore[attr-defined]
            file.close()  # closing frees the lock

    def close(self) -> None:
        pass
