"""A client with the translator that names its box: what ``Session`` hands the functions.

Every ``tavro`` function that takes a client also takes a ``Session``. It
then runs on the session's client inside one ``with`` of the session's
``BoxErrors``, so a failure raises the ``BoxError`` naming the box, and the
exchanges themselves go straight to the client.
"""

from __future__ import annotations

from contextlib import nullcontext
from typing import ContextManager, Optional, Tuple, TypeVar, Union

from tavro_net import TavroNetClient

from ._mac import check_mac
from .errors import BoxErrors

__all__ = ["Connection", "connect", "is_open", "split"]

C = TypeVar("C")

_PASS_THROUGH: ContextManager[None] = nullcontext()


class Connection:
    """The client and the translator of a ``Session``; the base that the functions recognise."""

    guarded = False  # whether the guard lets go of this box if the program dies

    def __init__(self, client: TavroNetClient, errors: BoxErrors) -> None:
        self._client: Optional[TavroNetClient] = client
        self._errors = errors

    @property
    def client(self) -> TavroNetClient:
        """The low-level client, for everything else it can do (its errors are not translated)."""
        if self._client is None:
            raise RuntimeError("the session is closed")
        return self._client

    def box_errors(self) -> BoxErrors:
        """A context manager: inside it, a protocol failure of the module (from
        ``session.client`` too) becomes the ``BoxError`` naming this box."""
        return self._errors


def connect(ip: str, port: int, mac: str) -> Tuple[TavroNetClient, BoxErrors]:
    """Checks ``mac`` (``ValueError`` before any socket), then connects a client;
    a failed handshake raises the ``BoxError`` naming the box."""
    check_mac(mac)
    errors = BoxErrors(ip, port, mac)
    with errors:
        client = TavroNetClient(ip, port, mac)
    return client, errors


def split(target: Union[C, Connection]) -> Tuple[Union[C, TavroNetClient], ContextManager[None]]:
    """The client to drive and the context to drive it in: a session's client in its
    translator, any other client as it is."""
    if isinstance(target, Connection):
        return target.client, target.box_errors()
    return target, _PASS_THROUGH


def is_open(target: object) -> bool:
    """False for a closed ``Session``, which can send nothing more; True for anything else."""
    return not isinstance(target, Connection) or target._client is not None
