"""Misbehaviour on demand: how the box answers (or not) while a fault is set."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional, Tuple

MAX_REPLY = 1024  # the client's receive buffer; anything longer is a failed receive for it
MAX_DATAGRAM = 65507  # the largest UDP payload over IPv4

# kind -> (required parameters, optional parameters)
_PARAMETERS: Dict[str, Tuple[Tuple[str, ...], Tuple[str, ...]]] = {
    "none": ((), ()),
    "silent": ((), ()),  # never answer
    "stop_after": (("n",), ()),  # answer the next n commands, then go silent
    "late": (("delay",), ()),  # answer every command after delay seconds
    "other_port": ((), ()),  # answer from a second socket
    "empty_reply": ((), ()),  # answer with a 0-byte datagram
    "oversize_reply": ((), ("size",)),  # answer with more than 1024 bytes
}
FAULT_KINDS = tuple(_PARAMETERS)


@dataclass(frozen=True)
class Fault:
    kind: str = "none"
    n: int = 0
    delay: float = 0.0
    size: int = MAX_REPLY + 1

    @classmethod
    def make(cls, kind: str, **params: object) -> Fault:
        """Check a fault request as SimulatedBox.set_fault receives it."""
        if kind not in _PARAMETERS:
            raise ValueError(f"unknown fault {kind!r}; the kinds are {', '.join(FAULT_KINDS)}")
        required, optional = _PARAMETERS[kind]
        missing = [name for name in required if name not in params]
        unexpected = [name for name in params if name not in required + optional]
        if missing or unexpected:
            raise TypeError(f"fault {kind!r} takes {', '.join(required + optional) or 'no parameters'}")
        fault = cls(kind, **params)  # type: ignore[arg-type]
        if not isinstance(fault.n, int) or fault.n < 0:
            raise ValueError(f"n must be a count of commands, not {fault.n!r}")
        if not isinstance(fault.delay, (int, float)) or not 0 <= fault.delay <= 60:
            raise ValueError(f"delay must be 0 to 60 seconds, not {fault.delay!r}")
        if not isinstance(fault.size, int) or not MAX_REPLY < fault.size <= MAX_DATAGRAM:
            raise ValueError(f"size must be {MAX_REPLY + 1} to {MAX_DATAGRAM} bytes, not {fault.size!r}")
        return fault


@dataclass(frozen=True)
class Reply:
    data: bytes
    delay: float  # seconds to wait before sending
    from_other_port: bool


class ReplyPolicy:
    """Decides the reply to each command under the fault in force."""

    def __init__(self) -> None:
        self._fault = Fault()
        self._answered = 0  # commands answered since the fault was set

    def set(self, fault: Fault) -> None:
        self._fault = fault
        self._answered = 0

    def reply_to(self, datagram: bytes) -> Optional[Reply]:
        fault = self._fault
        if fault.kind == "silent" or (fault.kind == "stop_after" and self._answered >= fault.n):
            return None
        self._answered += 1
        # the client does not look at the reply; echoing the header helps whoever watches the wire
        data = datagram[:16]
        if fault.kind == "empty_reply":
            data = b""
        elif fault.kind == "oversize_reply":
            data = data.ljust(fault.size, b"\0")
        return Reply(data, fault.delay if fault.kind == "late" else 0.0, fault.kind == "other_port")
