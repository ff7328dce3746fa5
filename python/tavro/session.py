"""``Session``: one client that is left with nothing held when the session ends."""

from __future__ import annotations

from types import TracebackType
from typing import ContextManager, Optional, Type, Union

from tavro_net import TavroNetClient

from .chords import hold, hold_buttons, hotkey, release_all
from .layouts import Layout
from .names import ButtonLike, KeyLike
from .text import type_text

__all__ = ["Session"]


class Session:
    """Connects a ``TavroNetClient`` to the box at ``ip:port``; on ``close()`` or at
    the end of a ``with`` block, whatever way it ends, it releases every key and
    button (``release_all``) and lets go of the client.

    ``session.client`` is the low-level client, for everything else it can do.
    """

    def __init__(self, ip: str, port: int, mac: str) -> None:
        self._client: Optional[TavroNetClient] = TavroNetClient(ip, port, mac)

    @property
    def client(self) -> TavroNetClient:
        if self._client is None:
            raise RuntimeError("the session is closed")
        return self._client

    def close(self) -> None:
        """Releases everything held and drops the client; later calls do nothing."""
        client, self._client = self._client, None
        if client is not None:
            release_all(client)

    def type_text(self, text: str, *, layout: Union[str, Layout] = "us", interval_ms: int = 0) -> None:
        type_text(self.client, text, layout=layout, interval_ms=interval_ms)

    def hotkey(self, *keys: KeyLike) -> None:
        hotkey(self.client, *keys)

    def hold(self, *keys: KeyLike) -> ContextManager[None]:
        return hold(self.client, *keys)

    def hold_buttons(self, *buttons: ButtonLike) -> ContextManager[None]:
        return hold_buttons(self.client, *buttons)

    def release_all(self) -> None:
        release_all(self.client)

    def __enter__(self) -> Session:
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        self.close()
