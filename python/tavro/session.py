"""``Session``: one client that is left with nothing held when the session ends."""

from __future__ import annotations

from contextlib import nullcontext
from typing import ContextManager, Optional

from ._connection import Connection, connect
from ._exit_signals import end_like_ctrl_c
from ._guard import GUARD
from .display.screen import show
from .errors import attempt_all
from .keyboard.chords import hold, hold_buttons, hotkey, key_down, key_up, press, release_all
from .keyboard.key_names import ButtonLike, KeyLike
from .keyboard.pace import DEFAULT_PACE
from .keyboard.text import DEFAULT_ALTGR, AltGrLike, LayoutLike, Progress, type_text
from .physical.stop import ChordStop, check_monitor_port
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

    With ``stop_chord`` (such as ``"ctrl+alt+esc"``) and ``monitor_port``, that chord
    on the box's physical keyboard stops the program as Ctrl+C does (``tavro.stop_on``):
    everything is released and the main thread gets ``tavro.StopChord``, a
    ``KeyboardInterrupt``. The box is asked to stream its physical input to
    ``monitor_port`` on this machine until the session closes. ``stop_chord`` without
    ``monitor_port`` raises ``TypeError``, a chord that is not one ``ValueError``, both
    before a socket is opened.
    """

    def __init__(
        self,
        ip: str,
        port: int,
        mac: str,
        *,
        guard: bool = True,
        stop_chord: Optional[str] = None,
        monitor_port: Optional[int] = None,
    ) -> None:
        if stop_chord is not None:
            check_monitor_port(monitor_port, "stop_chord")
            ChordStop(self, stop_chord, monitor_port=monitor_port)  # the chord's text checked, before any socket
        elif monitor_port is not None:
            raise TypeError("monitor_port is the port for stop_chord's stream: give stop_chord too")
        super().__init__(*connect(ip, port, mac))
        end_like_ctrl_c()  # SIGTERM and SIGHUP close the session as Ctrl+C does, guard or not
        self.guarded = guard
        self._stop: Optional[ChordStop] = None
        if guard:
            GUARD.session_opened(self._errors.box)
        if stop_chord is not None:
            try:
                self._stop = ChordStop(self, stop_chord, monitor_port=monitor_port)
                self._stop.start()
            except BaseException:
                self.close()
                raise

    def close(self) -> None:
        """Stops the stop chord, releases everything held and drops the client; later
        calls do nothing."""
        if self._client is not None:
            stop, self._stop = self._stop, None
            steps = [stop.stop] if stop is not None else []
            try:
                # each tried even when one before failed; the first failure is raised with the rest
                attempt_all([*steps, lambda: release_all(self)], nullcontext())
                if self.guarded:
                    GUARD.session_closed(self._errors.box)  # nothing held: nothing left for the guard
            finally:
                self._client = None

    def type_text(
        self,
        text: str,
        *,
        layout: LayoutLike = "us",
        interval_ms: float = 0,
        altgr: AltGrLike = DEFAULT_ALTGR,
        pace: str = DEFAULT_PACE,
        progress: Optional[Progress] = None,
    ) -> None:
        """Types ``text`` on the host as its keyboard layout reads it (``tavro.type_text``).

        ``layout`` is the host's layout: a name from ``tavro.layout_names()`` (``"us"``,
        ``"de"``, ``"fr"``, ...) or a ``Layout``. ``pace`` is how fast, from ``tavro.paces()``:
        ``"fast"`` (the default), or ``"steady"``, ``"remote"`` and ``"bios"`` for hosts
        that drop keys at full speed (each key held, each modifier in a report of its
        own, a wait between keys). ``interval_ms`` adds a pause between characters;
        ``progress(typed, total)`` is called after each character.
        ``altgr`` is the keys that stand for AltGr: ``"altgr"`` (right alt), or
        ``"ctrl+alt"`` for hosts that read AltGr so.
        ``"\\n"`` types Enter and ``"\\t"`` Tab. However typing ends (an error, Ctrl+C,
        the stop chord), nothing it pressed stays held. Raises ``ValueError`` for a
        character the layout cannot type (naming layouts that can), an unknown layout
        or an unknown pace (naming the paces), before anything is sent, and the
        ``BoxError`` naming the box when an exchange fails.
        """
        type_text(self, text, layout=layout, interval_ms=interval_ms, altgr=altgr, pace=pace, progress=progress)

    def press(self, key: KeyLike) -> None:
        """Presses and releases one key: a name (``"enter"``, ``"esc"``, ``"a"``, ``"f5"``),
        a ``Key`` or its value (``tavro.press``). The key is released however the press
        ends. Raises ``ValueError`` for an unknown name (with the closest names) before
        anything is sent, and the ``BoxError`` naming the box when an exchange fails.
        """
        press(self, key)

    def key_down(self, key: KeyLike) -> None:
        """Presses one key by name, ``Key`` or value and leaves it down until ``key_up``,
        ``release_all`` or the end of the session (``tavro.key_down``). When the press
        fails the key is released again and the ``BoxError`` is raised; an unknown
        name raises ``ValueError`` before anything is sent.
        """
        key_down(self, key)

    def key_up(self, key: KeyLike) -> None:
        """Releases one key by name, ``Key`` or value, whoever pressed it
        (``tavro.key_up``). Raises ``ValueError`` for an unknown name before anything is
        sent, and the ``BoxError`` naming the box when the exchange fails.
        """
        key_up(self, key)

    def hotkey(self, *keys: KeyLike) -> None:
        """Presses a chord such as ``"ctrl+alt+t"`` (or its keys one by one: ``"ctrl"``,
        ``"s"``) key by key in order, then releases them in reverse order, one report
        each (``tavro.hotkey``). Every key is released however it ends. Raises
        ``ValueError`` for an unknown key name before anything is sent, and the
        ``BoxError`` naming the box when an exchange fails.
        """
        hotkey(self, *keys)

    def hold(self, *keys: KeyLike) -> ContextManager[None]:
        """Holds keys (names, chords or ``Key`` values) for the body of a ``with`` block:
        pressed in order on entry, released in reverse order on every way out
        (``tavro.hold``). Holds nest: a key two holds keep down is released when the
        last one ends. Raises ``ValueError`` for an unknown key name before anything is
        sent, and the ``BoxError`` naming the box when an exchange fails.
        """
        return hold(self, *keys)

    def hold_buttons(self, *buttons: ButtonLike) -> ContextManager[None]:
        """Holds mouse buttons (``"left"``, ``"right"``, ``"middle"``, ``"back"``,
        ``"forward"`` or ``Button`` values) for the body of a ``with`` block, released on
        every way out (``tavro.hold_buttons``). Raises ``ValueError`` for an unknown
        button before anything is sent, and the ``BoxError`` naming the box when an
        exchange fails.
        """
        return hold_buttons(self, *buttons)

    def release_all(self) -> None:
        """Sends a keyboard report with nothing held, then a mouse report with no button
        down, whatever was held before (``tavro.release_all``). Both are tried even
        when the first fails; the first ``BoxError`` is raised, naming the other.
        """
        release_all(self)

    def click(self, button: ButtonLike = "left", count: int = 1) -> None:
        """Presses and releases ``button`` (a name such as ``"left"`` or ``"right"``, or a
        ``Button``) ``count`` times where the pointer is: 2 for a double-click
        (``tavro.click``). To click at a pixel position, use ``Pointer(...).click(x, y)``.
        Raises ``ValueError`` or ``TypeError`` for a wrong button or count before
        anything is sent, and the ``BoxError`` naming the box when an exchange fails.
        """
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
        """Holds ``button``, moves the pointer by ``(dx, dy)`` as ``move`` does, and
        releases the button on every way out (``tavro.drag``). Raises ``ValueError`` or
        ``TypeError`` for a wrong argument before anything is sent, and the
        ``BoxError`` naming the box when an exchange fails.
        """
        drag(self, dx, dy, button, duration_ms=duration_ms, path=path, seed=seed)

    def scroll(self, amount: int) -> None:
        """Turns the wheel by ``amount`` notches in one report: positive away from the
        user (up), negative towards them (down) (``tavro.scroll``). Raises
        ``TypeError`` for an amount that is not a whole number and ``ValueError`` for one
        beyond what a report carries, before anything is sent, and the ``BoxError`` naming the box when
        the exchange fails.
        """
        scroll(self, amount)

    def move(
        self, dx: int, dy: int, duration_ms: float = 0, path: str = "straight", seed: Optional[int] = None
    ) -> None:
        """Moves the pointer by exactly ``(dx, dy)`` pixels (``tavro.move``): at once, or
        over ``duration_ms`` in steps of about 8 ms. ``path="human"`` bows and eases as a
        hand does; the same ``seed`` gives the same path. Raises ``ValueError`` or
        ``TypeError`` for a wrong argument before anything is sent, and the
        ``BoxError`` naming the box when an exchange fails.
        """
        move(self, dx, dy, duration_ms, path, seed)

    def show(self, source: object, half: Optional[str] = None) -> None:
        """Shows a picture on the box's display (``tavro.show``): on all of it, or on its
        bottom half with ``half="bottom"``. ``source`` is a PNG or PPM file's path,
        RGB565 bytes of the right length, or, with Pillow, any picture or file it
        reads. Raises ``FileNotFoundError`` for a missing file, ``ValueError`` for a
        picture it cannot read or a wrong ``half``, and the ``BoxError`` naming the box
        when an exchange fails.
        """
        show(self, source, half)

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._client is None else "open"
        return f"<Session {self._errors.box.address} {state}>"
