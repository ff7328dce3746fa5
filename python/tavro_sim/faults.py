"""Misbehaviour on demand: how the box answers (or not) from the moment it is told.

One model, ``Fault``: whether the box answers, for how many commands, how late,
with how many bytes and from which port, and whether another host seems to
answer too. ``set_fault``'s named kinds are
shorthands for common settings of it; ``set_replies`` sets it whole.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional, Tuple

MAX_REPLY = 1024  # the client's receive buffer; anything longer is a failed receive for it
MAX_DATAGRAM = 65507  # the largest UDP payload over IPv4
ECHOED = 16  # by default a reply echoes the command's header
MAX_DELAY = 60.0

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
    """How the box answers the commands it hears from now on."""

    answer: bool = True  # False: hear and apply every command, answer none
    stop_after: Optional[int] = None  # answer this many commands, then none
    delay: float = 0.0  # seconds between a command and its reply
    size: Optional[int] = None  # bytes in a reply; None: the command's 16-byte header
    other_port: bool = False  # answer from a second socket
    # Also send each heard command's header back from a socket bound to this
    # address (another loopback address: another host), stray_delay seconds
    # after the command, whether the box answers or not.
    stray_from: Optional[str] = None
    stray_delay: float = 0.0

    @classmethod
    def replies(
        cls,
        answer: bool = True,
        stop_after: Optional[int] = None,
        delay: float = 0.0,
        size: Optional[int] = None,
        other_port: bool = False,
        stray_from: Optional[str] = None,
        stray_delay: float = 0.0,
    ) -> Fault:
        """Check a setting as SimulatedBox.set_replies receives it."""
        from tavro._checks import is_real, is_whole  # here: the box's own process never sets a fault

        if not isinstance(answer, bool) or not isinstance(other_port, bool):
            raise TypeError("answer and other_port are True or False")
        if stop_after is not None and (not isinstance(stop_after, int) or stop_after < 0):
            raise ValueError(f"n must be a count of commands, not {stop_after!r}")
        for name, seconds in (("delay", delay), ("stray_delay", stray_delay)):
            if not is_real(seconds) or not 0 <= seconds <= MAX_DELAY:
                raise ValueError(f"{name} must be 0 to {MAX_DELAY:g} seconds, not {seconds!r}")
        if size is not None and (not is_whole(size) or not 0 <= size <= MAX_DATAGRAM):
            raise ValueError(f"size must be 0 to {MAX_DATAGRAM} bytes, not {size!r}")
        if stray_from is not None and not isinstance(stray_from, str):
            raise TypeError(f"stray_from is an IPv4 address of this machine, not {stray_from!r}")
        return cls(answer, stop_after, float(delay), size, other_port, stray_from, float(stray_delay))

    @classmethod
    def make(cls, kind: str, **params: object) -> Fault:
        """Check a named fault as SimulatedBox.set_fault receives it."""
        if kind not in _PARAMETERS:
            raise ValueError(f"unknown fault {kind!r}; the kinds are {', '.join(FAULT_KINDS)}")
        required, optional = _PARAMETERS[kind]
        missing = [name for name in required if name not in params]
        unexpected = [name for name in params if name not in required + optional]
        if missing or unexpected:
            raise TypeError(f"fault {kind!r} takes {', '.join(required + optional) or 'no parameters'}")
        if kind == "silent":
            return cls(answer=False)
        if kind == "stop_after":
            return cls.replies(stop_after=params["n"])  # type: ignore[arg-type]
        if kind == "late":
            return cls.replies(delay=params["delay"])  # type: ignore[arg-type]
        if kind == "other_port":
            return cls(other_port=True)
        if kind == "empty_reply":
            return cls(size=0)
        if kind == "oversize_reply":
            from tavro._checks import is_whole  # here: the box's own process never sets a fault

            size = params.get("size", MAX_REPLY + 1)
            if not is_whole(size) or not MAX_REPLY < size <= MAX_DATAGRAM:
                raise ValueError(f"size must be {MAX_REPLY + 1} to {MAX_DATAGRAM} bytes, not {size!r}")
            return cls(size=size)
        return cls()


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

    def stray_for(self, datagram: bytes) -> Optional[Reply]:
        """What another host sends back for a heard command, if the fault has one."""
        fault = self._fault
        if fault.stray_from is None:
            return None
        return Reply(datagram[:ECHOED], fault.stray_delay, False)

    def reply_to(self, datagram: bytes) -> Optional[Reply]:
        fault = self._fault
        if not fault.answer or (fault.stop_after is not None and self._answered >= fault.stop_after):
            return None
        self._answered += 1
        # the client does not look at the reply; echoing the header helps whoever watches the wire
        data = datagram[:ECHOED]
        if fault.size is not None:
            data = data[: fault.size].ljust(fault.size, b"\0")
        return Reply(data, fault.delay, fault.other_port)
