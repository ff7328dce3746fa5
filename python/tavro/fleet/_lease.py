"""Leases: one holder at a time per box, across every process on this machine.

A lease is an exclusive lock on a file named for the box's address in the
fleet's lease directory. The operating system frees the lock when its holder
closes the file or dies, so a crashed controller leaves no stale lease. The
holder's name is written in the file for the next one to read.
"""

from __future__ import annotations

import os
import re
import sys
import tempfile
import time
from typing import IO, Optional, Tuple

from ._inventory import BoxEntry

__all__ = ["LeaseError", "default_lease_dir", "acquire", "release"]

POLL_S = 0.05  # how often a waiting holder tries again
MAX_HOLDER_CHARS = 200
_HOLDER_AT = 16  # the holder's name is past the locked byte (a locked range cannot be read on Windows)


class LeaseError(RuntimeError):
    """The box is leased by another holder, who kept it past the wait; ``holder`` names them."""

    def __init__(self, message: str, box: str, holder: Optional[str]) -> None:
        super().__init__(message)
        self.box = box
        self.holder = holder

    def __reduce__(self) -> Tuple[object, ...]:
        return type(self), (self.args[0], self.box, self.holder)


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

    def _try_lock(file: IO[bytes]) -> bool:
        file.seek(0)
        try:
            msvcrt.locking(file.fileno(), msvcrt.LK_NBLCK, 1)
        except OSError:
            return False
        return True

else:
    import fcntl

    def _try_lock(file: IO[bytes]) -> bool:
        try:
            fcntl.flock(file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        return True


def _holder(file: IO[bytes]) -> Optional[str]:
    file.seek(_HOLDER_AT)
    text = file.read(MAX_HOLDER_CHARS * 4).decode("utf-8", "replace").strip()
    return text or None


def acquire(directory: str, entry: BoxEntry, holder: str, timeout: float) -> IO[bytes]:
    """The lease's open file, once locked; ``LeaseError`` naming the holder after ``timeout`` s."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    if directory == default_lease_dir():
        _check_private(directory)
    file = open(_path(directory, entry), "a+b")
    try:
        deadline = time.monotonic() + timeout
        while not _try_lock(file):
            if time.monotonic() >= deadline:
                other = _holder(file)
                raise LeaseError(
                    f"box {entry.name!r} is leased by {other or 'another holder'!r}; waited {timeout:g} s",
                    entry.name,
                    other,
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
