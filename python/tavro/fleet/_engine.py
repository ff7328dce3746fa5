"""What an engine does for the fleet, and the errors it reports per box.

An engine runs one pickled call on each of a set of boxes, at most ``limit``
at once, and answers per box: a value, or a ``BoxError`` naming the box. The
fleet checks the arguments and builds the calls; the engine only places them.
The local engine runs a process per box on this machine; an engine on a
cluster runs an actor per box behind the same two methods.
"""

from __future__ import annotations

from typing import Dict, Optional, Protocol, Sequence, Type

from ..errors import BoxError, BoxTimeout
from ._inventory import BoxEntry

__all__ = ["Engine", "from_function", "worker_ended", "timed_out"]


class Engine(Protocol):
    def run(
        self, names: Sequence[str], payload: bytes, limit: int, timeout: Optional[float]
    ) -> Dict[str, object]:
        """Runs ``payload`` (a pickled ``(function, args)``) on each named box; each name -> its
        value or its ``BoxError``."""

    def dumps(self, call: object) -> bytes:
        """``(function, args)`` as the payload its workers read with ``pickle.loads``."""

    def close(self) -> None:
        """Ends every worker; later runs start new ones."""


def _named(entry: BoxEntry) -> str:
    host = f"[{entry.ip}]" if ":" in entry.ip else entry.ip
    return f"box {entry.name!r} ({host}:{entry.port})"


def _error(kind: Type[BoxError], entry: BoxEntry, text: str) -> BoxError:
    error = kind(f"{_named(entry)}: {text}", f"{entry.ip}:{entry.port}")
    error.box = entry.name  # type: ignore[attr-defined]  # which box of the fleet, besides its address
    return error


def from_function(entry: BoxEntry, raised: BaseException, trace: str) -> BoxError:
    """What the function raised on the box, as a ``BoxError`` of the same kind when it was one."""
    if isinstance(raised, BoxError):
        error = _error(type(raised), entry, str(raised))
    else:
        error = _error(BoxError, entry, f"{type(raised).__name__}: {raised}")
    error.__cause__ = raised
    error.remote_traceback = trace  # type: ignore[attr-defined]  # where it was raised, in the worker
    return error


def worker_ended(entry: BoxEntry, exit_code: Optional[int]) -> BoxError:
    return _error(
        BoxError,
        entry,
        f"its worker ended (exit code {exit_code}) before answering; the guard lets go of the box, "
        "and a new worker starts on next use",
    )


def timed_out(entry: BoxEntry, timeout: float) -> BoxError:
    return _error(
        BoxTimeout,
        entry,
        f"no answer within {timeout:g} s; its worker was stopped (the guard lets go of the box) "
        "and a new one starts on next use",
    )
