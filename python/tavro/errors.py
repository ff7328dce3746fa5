"""Box errors that say which box failed and what to check.

``tavro_net`` reports a failed exchange as a bare ``RuntimeError`` holding the
protocol's message. At the boundary of a ``Session`` operation that error
becomes the matching ``BoxError`` below, naming the box's ``ip:port`` and the
likely causes, with the original as ``__cause__``. Every class is a
``RuntimeError``, so code that catches ``RuntimeError`` keeps working.

The translation happens once per operation (one ``with`` around it), never
per exchange: typing a paragraph costs no more than its exchanges.

A clean-up that tries several exchanges (``attempt_all``) raises its first
failure with the later ones attached. Python 3.8 has neither
``ExceptionGroup`` nor ``add_note``: the first error is raised as it is, with
the later ones in its ``also_failed`` attribute (a tuple, oldest first). A
``BoxError``'s message also names them; the module's own ``RuntimeError``
keeps the protocol's message as its only argument, which callers may compare.
"""

from __future__ import annotations

import ipaddress
import socket
from types import TracebackType
from typing import Callable, ContextManager, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Type

from .display._geometry import FULL_BYTES, HALF_BYTES

__all__ = ["BoxError", "BoxTimeout", "BoxUnreachable", "SocketError", "CommandRefused", "BoxErrors"]

READ_TIMEOUT_S = 3  # the client's wait for each reply (read_timeout_ms in the extension's transport)


class BoxError(RuntimeError):
    """A failed exchange with a box; the message names the box and what to check.

    ``__cause__`` is the ``RuntimeError`` the module raised, whose only argument
    is the protocol's message; ``address`` is the box's ``"ip:port"``. When a
    clean-up that tries several exchanges (``release_all``) fails more than
    once, this is the first failure, and ``also_failed`` holds the others.
    """

    also_failed: Tuple[BaseException, ...] = ()

    def __init__(self, message: str, address: str) -> None:
        super().__init__(message)
        self.address = address

    def __reduce__(self) -> Tuple[object, ...]:
        # An exception is unpickled by calling its class with its args: the address must be there too.
        return type(self), (self.args[0], self.address), self.__dict__


class BoxTimeout(BoxError, TimeoutError):
    """No reply from the box within the read time-out ("Network receive timeout")."""


class BoxUnreachable(BoxError):
    """The datagram could not be sent to the box ("Network transmission error")."""


class SocketError(BoxError):
    """No socket could be opened for the box ("Failed to create socket")."""


class CommandRefused(BoxError):
    """The command was refused before anything was sent ("Network command error")."""


class ReplyTooLong(BoxError):
    """A datagram from the box's address was too long to be a reply ("Network reply too long (over 1024 bytes)")."""


class Box(NamedTuple):
    """What a message says about the box: where it is and the mac it was addressed with."""

    ip: str
    port: int
    mac: str

    @property
    def address(self) -> str:
        host = f"[{self.ip}]" if _is_ip_literal(self.ip, version=6) else self.ip
        return f"{host}:{self.port}"


def _is_ip_literal(text: str, version: Optional[int] = None) -> bool:
    try:
        found = ipaddress.ip_address(text)
    except ValueError:
        return False
    return version is None or found.version == version


def _resolves_to_ipv4(name: str) -> bool:
    # Asked only once the module failed to make a socket, to tell a name that does not resolve apart.
    try:
        return bool(socket.getaddrinfo(name, None, socket.AF_INET, socket.SOCK_DGRAM))
    except (OSError, UnicodeError):
        return False


def _timeout(box: Box) -> str:
    return (
        f"no reply from the box at {box.address} within {READ_TIMEOUT_S} s (Network receive timeout): "
        f"check that the box is on and reachable at {box.ip}, that {box.port} is its command port, "
        f"that {box.mac!r} is the mac the box shows, and that no firewall drops UDP between here and the box"
    )


def _unreachable(box: Box) -> str:
    return (
        f"could not send to the box at {box.address} (Network transmission error): check that {box.ip!r} "
        "is an IPv4 address this computer has a route to, or a name with one (an IPv6 address cannot be "
        f"used), that the port is not 0, and that the network is up"
    )


def _socket(box: Box) -> str:
    if box.ip and not _is_ip_literal(box.ip) and not _resolves_to_ipv4(box.ip):
        return (
            f"could not resolve {box.ip!r} to an IPv4 address for the box at {box.address} (Failed to create "
            "socket): check the name's spelling and this computer's name service, or give the box's IPv4 address"
        )
    return (
        f"could not open a UDP socket for the box at {box.address} (Failed to create socket): check that "
        f"{box.ip!r} is an IPv4 address or a host name that resolves, and that this process may open sockets"
    )


def _refused(box: Box) -> str:
    return (
        f"the command for the box at {box.address} was refused before sending (Network command error): "
        "an IPv4 address not in strict dotted form (set_config), or a picture shorter than the display "
        f"needs (lcd_picture: {FULL_BYTES} bytes, lcd_picture_bottom: {HALF_BYTES} bytes)"
    )


def _reply_too_long(box: Box) -> str:
    return (
        f"the box at {box.address} answered with a datagram too long to be its reply "
        "(Network reply too long (over 1024 bytes)): check that "
        f"{box.port} is the box's command port and not another service's"
    )


# The module's message -> the class raised for it and its explanation. Other
# messages (argument errors, "Already borrowed", ...) pass through unchanged.
TRANSLATIONS: Dict[str, Tuple[Type[BoxError], Callable[[Box], str]]] = {
    "Network receive timeout": (BoxTimeout, _timeout),
    "Network transmission error": (BoxUnreachable, _unreachable),
    "Failed to create socket": (SocketError, _socket),
    "Network command error": (CommandRefused, _refused),
    "Network reply too long (over 1024 bytes)": (ReplyTooLong, _reply_too_long),
}


def box_error(error: RuntimeError, box: Box) -> Optional[BoxError]:
    """The ``BoxError`` for a protocol failure of the module; ``None`` for any other error."""
    if type(error) is not RuntimeError or len(error.args) != 1:
        return None
    found = TRANSLATIONS.get(error.args[0]) if isinstance(error.args[0], str) else None
    if found is None:
        return None
    kind, explain = found
    return kind(explain(box), box.address)


class BoxErrors:
    """Within ``with``, a protocol failure of the module becomes the ``BoxError`` naming this box.

    Reusable and re-entrant: it keeps no state besides the box it names.
    """

    __slots__ = ("box",)

    def __init__(self, ip: str, port: int, mac: str) -> None:
        self.box = Box(ip, port, mac)

    def __enter__(self) -> None:
        return None

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        if kind is RuntimeError:
            assert isinstance(error, RuntimeError)
            translated = box_error(error, self.box)
            if translated is not None:
                raise translated from error

    def __repr__(self) -> str:
        return f"<BoxErrors for {self.box.address}>"


def attempt_all(steps: Iterable[Callable[[], object]], context: ContextManager[None]) -> None:
    """Runs every step, each inside ``context`` (a reusable one: the session's error
    translation), then raises the first failure, if any, with the rest attached."""
    failures: List[BaseException] = []
    for step in steps:
        try:
            with context:
                step()
        except BaseException as error:  # KeyboardInterrupt too: the remaining releases still run
            failures.append(error)
    raise_first(failures)


def raise_first(failures: Sequence[BaseException]) -> None:
    """Raises the first of ``failures``, if any, with the rest in its ``also_failed``."""
    if failures:
        first, others = failures[0], tuple(failures[1:])
        if others:
            first.also_failed = others  # type: ignore[attr-defined]  # any exception takes attributes
            if isinstance(first, BoxError):
                mentioned = "; ".join(f"{type(other).__name__}: {other}" for other in others)
                first.args = (f"{first.args[0]} (then also failed: {mentioned})", *first.args[1:])
        raise first


def add_failure(error: BaseException, later: BaseException) -> None:
    """Attaches ``later`` (a clean-up that failed while ``error`` was on its way out) to
    ``error``'s ``also_failed``, so that raising ``error`` hides neither."""
    error.also_failed = (*getattr(error, "also_failed", ()), later)  # type: ignore[attr-defined]
