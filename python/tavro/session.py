"""``Session``: one client that is left with nothing held when the session ends."""

from __future__ import annotations

from typing import ContextManager, Optional

from ._connection import Connection, connect
from ._exit_signals import end_like_ctrl_c
from ._guard import GUARD
from .display.screen import show
from .keyboard.chords import hold, hold_buttons, hotkey, release_all
from .keyboard.key_names import ButtonLike, KeyLike
from .keyboard.text import DEFAULT_ALTGR, AltGrLike, LayoutLike, type_text
from .pointer.actions import click, drag, move, scroll

__all__ = ["Session"]


class Session(Connection):
    """Connects a ``TavroNetClient`` to the box at ``ip:port``; on ``close()`` or at
    the end of a ``with`` block, whatever way it ends, it releases every key and
    button (``release_all``) and lets go of the client.

    ``mac`` must be 1 to 8 hexadecimal digits, optionally in groups split by
    ``-`` or ``:``; anything else raises ``ValueError`` before a socket is
    opened. A failed exchange in a method, or in a ``tavro`` function given the
    session, raises the ``BoxError`` naming the box and what to check.

    ``session.client`` is the low-level client, for everything else it can do;
    wrap its calls in ``with session.box_errors():`` to get the same errors.

    With ``guard`` (the default), a small watcher process lets go of the box if
    this program dies before the session is closed, however it dies: it sends
    an all-released keyboard and mouse report and unmasks the keys masked
    through ``tavro`` on this box. ``guard=False`` goes without it.
    """

    def __init__(self, ip: str, port: int, mac: str, *, guard: bool = True) -> None:
        super().__init__(*connect(ip, port, mac))
        end_like_ctrl_c()  # SIGTERM and SIGHUP close the session as Ctrl+C does, guard or not
        self.guarded = guard
        if guard:
            GUARD.session_opened(self._errors.box)

    def close(self) -> None:
        """Releases everything held and drops the client; later calls do nothing."""
        if self._client is not None:
            try:
                release_all(self)
                if self.guarded:
                    GUARD.session_closed(self._errors.box)  # nothing held: nothing left for the guard
            finally:
                self._client = None

    def type_text(
        self, text: str, *, layout: LayoutLike = "us", interval_ms: float = 0, altgr: AltGrLike = DEFAULT_ALTGR
    ) -> None:
        """``tavro.type_text`` on this session's client."""
        type_text(self, text, layout=layout, interval_ms=interval_ms, altgr=altgr)

    def hotkey(self, *keys: KeyLike) -> None:
        """``tavro.hotkey`` on this session's client."""
        hotkey(self, *keys)

    def hold(self, *keys: KeyLike) -> ContextManager[None]:
        """``tavro.hold`` on this session's client."""
        return hold(self, *keys)

    def hold_buttons(self, *buttons: ButtonLike) -> ContextManager[None]:
        """``tavro.hold_buttons`` on this session's client."""
        return hold_buttons(self, *buttons)

    def release_all(self) -> None:
        """``tavro.release_all`` on this session's client."""
        release_all(self)

    def click(self, button: ButtonLike = "left", count: int = 1) -> None:
        """``tavro.click`` on this session's client."""
        click(self, button, count)

    def drag(
        self,
        dx: int,
        dy: int,
        button: ButtonLike = "left",
        *,
        duration_ms: float = 0,
        path: str = "straight",
        seed: Optional[int] = None,
    ) -> None:
        """``tavro.drag`` on this session's client."""
        drag(self, dx, dy, button, duration_ms=duration_ms, path=path, seed=seed)

    def scroll(self, amount: int) -> None:
        """``tavro.scroll`` on this session's client."""
        scroll(self, amount)

    def move(
        self, dx: int, dy: int, duration_ms: float = 0, path: str = "straight", seed: Optional[int] = None
    ) -> None:
        """``tavro.move`` on this session's client."""
        move(self, dx, dy, duration_ms, path, seed)

    def show(self, source: object, half: Optional[str] = None) -> None:
        """``tavro.show`` on this session's client: a picture on the whole display, or on
        its bottom half with ``half="bottom"``."""
        show(self, source, half)

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._client is None else "open"
        return f"<Session {self._errors.box.address} {state}>"
