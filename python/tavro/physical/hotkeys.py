"""``Hotkeys``: callbacks for key chords pressed on the physical keyboard, optionally kept from the host.

A chord fires when a report presses one of its keys and the keys held then
are exactly the chord's, and not again until it has been let go (any of its
keys released) and pressed again. ``supersets=True`` lets a chord fire while
other keys are held too. A modifier named without a side (``"ctrl"``,
``"shift"``, ``"alt"``, ``"win"``) is either key; ``"lctrl"``, ``"rshift"``,
``"altgr"`` and the ``Key`` names are that key alone.

With ``block=True`` the last key of each chord (both keys for a modifier
named without a side) is masked on the box from ``start()`` until the
hotkeys stop, so the host never sees it while the monitor still does.

Which thread talks to the box: the thread that calls ``start()`` sends the
mask commands, and the one that calls ``stop()`` (or leaves the ``with``
block, or runs the exit hook or the collection) sends the unmask commands.
Never the monitor's thread on its own, because a client call keeps the
interpreter lock for its whole round trip (``tavro.errors.READ_TIMEOUT_S``
when the box is silent): on that thread it would hold up every report and
every other hotkey; and because errors belong to the caller who can act on
them. The one exception is a callback that raises: it stops the hotkeys on
the monitor's thread, and the keys are unmasked there before the error moves
on, so a program that never calls ``join()`` does not keep them masked.
"""

from __future__ import annotations

import os
import threading
import weakref
from typing import Callable, Dict, FrozenSet, List, Mapping, NamedTuple, Optional, Tuple, Union

from .._clients import MaskingClient
from .._connection import Connection
from ..errors import add_failure
from ..keyboard.key_names import parse_key_choices
from ..keyboard.keys import Key
from ..keyboard.masks import MaskTarget, give_back, mask_target, take
from ._lifecycle import MonitorLifecycle
from .listener import Listener
from .report import Report

__all__ = ["Hotkeys"]

HotkeyCallback = Callable[[], object]


class _Chord(NamedTuple):
    text: str
    slots: Tuple[FrozenSet[Key], ...]  # each: the keys that count for one named key
    keys: FrozenSet[Key]  # every key that counts for any of them
    callback: HotkeyCallback


def _chord(text: str, callback: HotkeyCallback) -> _Chord:
    if not isinstance(text, str):
        raise TypeError(f"a hotkey is a chord such as 'ctrl+alt+h', not {type(text).__name__}")
    if not callable(callback):
        raise TypeError(f"the callback for {text!r} is not callable")
    slots = parse_key_choices(text)
    return _Chord(text, slots, frozenset().union(*slots), callback)


class _Matcher:
    """The listener's callback: finds the chords each report presses and calls theirs."""

    def __init__(self, chords: List[_Chord], supersets: bool, on_error: Callable[[BaseException], None]) -> None:
        self._chords = chords
        self._supersets = supersets
        self._on_error = on_error
        self._down = [False] * len(chords)  # chord i is held (matched) now

    def __call__(self, report: Report) -> None:
        if not (report.keys_pressed or report.keys_released):
            return  # the keys did not change: neither did any chord
        held = frozenset(report.held_keys())
        pressed = report.keys_pressed
        for index, chord in enumerate(self._chords):
            down = all(not held.isdisjoint(slot) for slot in chord.slots) and (self._supersets or held <= chord.keys)
            was_down, self._down[index] = self._down[index], down
            if down and not was_down and any(key in chord.keys for key in pressed):
                try:
                    chord.callback()
                except BaseException as error:
                    self._on_error(error)
                    raise


class _Masks:
    """The keys a ``Hotkeys`` holds back on the box, and their release, which runs once."""

    def __init__(self, target: MaskTarget, keys: List[Key]) -> None:
        self._target = target
        self._keys = keys
        self._masked: List[Key] = []
        self._lock = threading.RLock()  # a release under way finishes before another returns
        self._pid = os.getpid()

    def apply(self) -> None:
        with self._lock:
            try:
                take(self._target, self._keys, self._masked)
            except BaseException as error:
                self.release_after(error)
                raise

    def release(self, at_exit: bool = False) -> None:
        """Lets go of every key masked so far; each no other holder keeps is unmasked, until
        the box fails to answer (first failure raised, unless ``at_exit``: then what stays
        masked is named on stderr as the program ends)."""
        with self._lock:
            if os.getpid() != self._pid:
                return  # a forked child: the parent's masks are not its own
            masked, self._masked = self._masked, []
            give_back(self._target, masked, at_exit=at_exit)

    def release_after(self, error: BaseException) -> None:
        """Releases, attaching a failure to ``error`` (on its way out) instead of raising it."""
        try:
            self.release()
        except BaseException as release_error:
            add_failure(error, release_error)


def _ignore(error: BaseException) -> None:
    pass


def _shut_down(listener: Listener, masks: Optional[_Masks], pid: int) -> None:
    # Collected, or still running at interpreter exit: stop, then let the keys go.
    if os.getpid() != pid:
        return
    listener.stop()
    if masks is not None:
        masks.release(at_exit=True)  # nobody is left to raise to: what stays masked is said at the end


class Hotkeys(MonitorLifecycle):
    """Calls ``hotkeys[chord]()`` each time that chord is pressed on the physical keyboard
    behind the box that streams to ``port``.

    ``hotkeys`` maps chords (``"ctrl+alt+h"``, ``"<ctrl>+<shift>+f5"``, ``"pause"``) to
    callables taking no arguments. A chord fires once per press, not again while held,
    and not while other keys are held too unless ``supersets`` is True; ``"ctrl"``,
    ``"shift"``, ``"alt"`` and ``"win"`` accept either side. Callbacks run on the
    monitor's thread, one at a time.

    With ``block=True`` and a ``client`` (a ``TavroNetClient`` or a ``Session``), the
    last key of each chord is masked on the box while the hotkeys run, so the host
    never sees it (alone or in a chord), and unmasked on ``stop()``, on leaving the
    ``with`` block however it is left, when a callback raises, when the object is
    collected and at interpreter exit; given a ``Session``, its guard unmasks them if
    the program dies without doing so. Masks are counted per key, so a key that
    something else in the program masked through ``tavro`` stays masked. A failed
    unmask never hides the error that was on its way out: it is attached to that
    error's ``also_failed``.

    Start, stop, join and the ``with`` block behave as ``Listener``'s: ``stop()``
    returns promptly and may be called from a callback; an exception from a callback
    stops the hotkeys and is raised again by ``join()``. Switch the stream on with
    the client's ``monitor(port)``.
    """

    def __init__(
        self,
        port: int,
        hotkeys: Mapping[str, HotkeyCallback],
        client: Union[MaskingClient, Connection, None] = None,
        block: bool = False,
        *,
        supersets: bool = False,
    ) -> None:
        chords = [_chord(text, callback) for text, callback in hotkeys.items()]
        if not chords:
            raise ValueError("no hotkeys given")
        seen: Dict[FrozenSet[FrozenSet[Key]], str] = {}
        for chord in chords:
            earlier = seen.setdefault(frozenset(chord.slots), chord.text)
            if earlier != chord.text:
                raise ValueError(f"{earlier!r} and {chord.text!r} are the same chord")
        if block and client is None:
            raise ValueError("block=True needs a client (or a Session) to mask the keys with")
        self._masks: Optional[_Masks] = None
        if block:
            last_keys = sorted({key for chord in chords for key in chord.slots[-1]})
            self._masks = _Masks(mask_target(client), last_keys)  # type: ignore[arg-type]
        self.port = port
        # Nothing the monitor's thread holds refers back to this object, so dropping it stops it.
        on_error = self._masks.release_after if self._masks is not None else _ignore
        self._listener = Listener(port, _Matcher(chords, supersets, on_error))
        weakref.finalize(self, _shut_down, self._listener, self._masks, os.getpid())

    @property
    def masked_keys(self) -> Tuple[Key, ...]:
        """The keys ``block=True`` holds back while running (empty without ``block``)."""
        return tuple(self._masks._keys) if self._masks is not None else ()

    def start(self) -> None:
        """Binds the port (``RuntimeError`` if taken), then masks the keys (``block=True``)."""
        self._listener.start()
        if self._masks is not None:
            try:
                self._masks.apply()
            except BaseException:
                self._listener.stop()
                raise

    def stop(self) -> None:
        """Stops listening, then unmasks the keys; safe from a callback and more than once."""
        self._listener.stop()
        if self._masks is not None:
            self._masks.release()

    def join(self, timeout: Optional[float] = None) -> None:
        """As ``Listener.join``: waits for the stop, then raises a callback's exception."""
        self._listener.join(timeout)

    def is_alive(self) -> bool:
        return self._listener.is_alive()

    def _leave(self, leaving: Optional[BaseException]) -> None:
        try:
            self._listener._leave(leaving)  # stops, waits, raises a callback's error
        except BaseException as callback_error:
            self._release_after_error(callback_error)
            raise
        if self._masks is None:
            return
        if leaving is None:
            self._masks.release()
        else:
            self._masks.release_after(leaving)

    def _release_after_error(self, error: BaseException) -> None:
        if self._masks is not None:
            self._masks.release_after(error)

    def __repr__(self) -> str:
        return f"<Hotkeys port={self.port} {'running' if self.is_alive() else 'stopped'}>"
