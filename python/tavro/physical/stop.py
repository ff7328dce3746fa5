"""A chord on the physical keyboard that stops the program, as Ctrl+C does: ``stop_on``.

The chord is watched through the monitor (a ``Hotkeys`` on the stream's
port). When it is pressed, the monitor's thread marks the stop as pending
and interrupts the main thread with SIGINT (``_thread.interrupt_main`` where
there is no ``pthread_kill``): a sleep or a wait there ends at once. While
one is running, the SIGINT handler is this module's: with a stop pending it
releases every key and button on the box, then raises ``StopChord``; with
none, it hands the signal to the handler that was there before, so Ctrl+C is
unchanged.

A client call keeps the interpreter lock for its whole exchange, so neither
the monitor's callback nor the handler can run while the main thread waits
on the box: the stop lands when that call returns, at most one round trip
late (``tavro.errors.READ_TIMEOUT_S`` when the box is silent).

The chord's keys are not masked: the person at the host keeps every key.
"""

from __future__ import annotations

import signal
import threading
from types import FrameType
from typing import Any, List, Optional, Union

from .._checks import whole_in_range
from .._clients import StoppableClient
from .._connection import Connection, is_open, split
from ..errors import add_failure
from ..keyboard.chords import release_all
from ..keyboard.key_names import parse_key_choices
from ._lifecycle import MonitorLifecycle
from .hotkeys import Hotkeys

__all__ = ["ChordStop", "StopChord", "stop_on", "DEFAULT_STOP_CHORD", "check_chord", "check_monitor_port"]

DEFAULT_STOP_CHORD = "ctrl+alt+esc"


class StopChord(KeyboardInterrupt):
    """Raised in the main thread when the stop chord is pressed on the physical keyboard.

    A ``KeyboardInterrupt``, so every ``except KeyboardInterrupt`` and every
    clean-up that runs for Ctrl+C runs for it too; catch ``StopChord`` itself to
    tell the two apart. ``chord`` is the chord's text."""

    def __init__(self, chord: str) -> None:
        super().__init__(f"stopped by the chord {chord} on the physical keyboard")
        self.chord = chord


def check_chord(chord: object) -> str:
    """``chord`` checked: text naming one or more keys (``ValueError`` naming it otherwise)."""
    if not isinstance(chord, str):
        raise TypeError(f"a stop chord is text such as {DEFAULT_STOP_CHORD!r}, not {type(chord).__name__}")
    try:
        parse_key_choices(chord)
    except ValueError as error:
        raise ValueError(f"stop chord {chord!r}: {error}") from None
    if not chord.strip():
        raise ValueError(f"stop chord {chord!r}: no key named")
    return chord


def check_monitor_port(monitor_port: object, needed_by: str) -> int:
    """``monitor_port`` checked: a UDP port, 1 to 65535 (``TypeError`` when it is missing)."""
    if monitor_port is None:
        raise TypeError(
            f"{needed_by} needs monitor_port: the UDP port on this machine the box streams its "
            "physical keyboard and mouse to"
        )
    return whole_in_range("monitor_port", monitor_port, 1, 0xFFFF)


# --- the SIGINT handler, shared by every running ChordStop -------------------------------------

# Reentrant: the handler runs in the main thread between any two bytecodes, also while the main
# thread itself holds the lock below (starting or stopping a ChordStop).
_lock = threading.RLock()
_pending: List["ChordStop"] = []  # stops whose chord was pressed, in order, not yet raised
_signalled = 0  # SIGINTs sent for a chord and not yet handled
_running = 0  # ChordStops started and not stopped
_previous: Any = None  # the SIGINT handler before ours


def _on_sigint(number: int, frame: Optional[FrameType]) -> None:
    global _signalled
    with _lock:
        ours = _signalled > 0
        _signalled = max(0, _signalled - 1)
        stop = _pending.pop(0) if _pending else None
        if ours and stop is None:
            _restore_if_unused()  # a chord pressed as its stop was stopped: nothing left to raise
    if stop is not None:
        stop._interrupt()
        return
    if ours:
        return
    previous = _previous
    if callable(previous):
        previous(number, frame)
    elif previous != signal.SIG_IGN:
        raise KeyboardInterrupt  # SIG_DFL would end the process; Python's own default raises this


def _install() -> None:
    """Puts ``_on_sigint`` in place (main thread only: the thread a stop interrupts)."""
    global _running, _previous
    if threading.current_thread() is not threading.main_thread():
        raise RuntimeError("a stop chord is set up from the main thread: it is the thread the chord interrupts")
    with _lock:
        _running += 1
        if signal.getsignal(signal.SIGINT) is not _on_sigint:
            _previous = signal.getsignal(signal.SIGINT)
            signal.signal(signal.SIGINT, _on_sigint)


def _uninstall() -> None:
    global _running
    with _lock:
        _running -= 1
        _restore_if_unused()


def _restore_if_unused() -> None:
    # With a SIGINT of ours still on its way, ours stays until it is handled (and ignored):
    # the handler before it would take it for Ctrl+C.
    if _running or _signalled or signal.getsignal(signal.SIGINT) is not _on_sigint:
        return
    try:
        signal.signal(signal.SIGINT, _previous if _previous is not None else signal.default_int_handler)
    except ValueError:  # stopped from another thread: ours stays, and hands every Ctrl+C on
        pass


def _interrupt_main() -> None:
    if hasattr(signal, "pthread_kill"):
        # a real signal: a sleep or a wait in the main thread returns to run the handler at once
        signal.pthread_kill(threading.main_thread().ident or 0, signal.SIGINT)
    else:
        import _thread

        _thread.interrupt_main()


class ChordStop(MonitorLifecycle):
    """Interrupts the main thread with ``StopChord`` when ``chord`` is pressed on the physical
    keyboard of the box that ``client`` (a ``TavroNetClient`` or a ``Session``) drives.

    ``start()`` binds ``monitor_port``, asks the box to stream its physical input there
    (``monitor(monitor_port)``) and sets the SIGINT handler (from the main thread only);
    ``stop()`` undoes all three (``monitor(0)``). The chord fires while other keys are held
    too; a chord only partly pressed does nothing. Before ``StopChord`` is raised, every key
    and button is released on the box (``release_all``); masks set through ``tavro`` are
    given back by their own ``with`` blocks and exit hooks, as for Ctrl+C. The chord's keys
    are not masked: the host sees them.

    While it runs it stays alive on its own, held by the monitor it listens on: dropping
    the handle does not stop it, ``stop()`` does.
    """

    def __init__(
        self,
        client: Union[StoppableClient, Connection],
        chord: str = DEFAULT_STOP_CHORD,
        *,
        monitor_port: Optional[int] = None,
    ) -> None:
        self.port = check_monitor_port(monitor_port, "a stop chord")
        self.chord = check_chord(chord)
        self._target = client
        self._hotkeys = Hotkeys(self.port, {chord: self._pressed}, supersets=True)
        self._state = "new"  # new, running, stopped
        self._handling = False  # our SIGINT handler counts this stop
        self._streaming = False

    def start(self) -> None:
        """Starts watching for the chord; does nothing when it already runs."""
        if self._state == "running":
            return
        if self._state == "stopped":
            raise RuntimeError("a stop chord runs once: make a new one")
        _install()
        self._handling = True
        try:
            self._hotkeys.start()
            self._state = "running"
            raw, box_errors = split(self._target)
            with box_errors:
                raw.monitor(self.port)
            self._streaming = True
        except BaseException:
            self._end()
            raise

    def stop(self) -> None:
        """Stops watching and switches the box's stream off; safe more than once."""
        if self._state != "running":
            self._state = "stopped"
            return
        self._end()
        if self._streaming:
            self._streaming = False
            if not is_open(self._target):
                return  # its session closed first: nothing left to switch off through it
            raw, box_errors = split(self._target)
            with box_errors:
                raw.monitor(0)

    def _end(self) -> None:
        with _lock:
            self._state = "stopped"
            while self in _pending:
                _pending.remove(self)
        self._hotkeys.stop()
        if self._handling:
            self._handling = False
            _uninstall()

    def join(self, timeout: Optional[float] = None) -> None:
        self._hotkeys.join(timeout)

    def is_alive(self) -> bool:
        return self._state == "running"

    def _leave(self, leaving: Optional[BaseException]) -> None:
        self.stop()
        if leaving is not None:
            try:
                release_all(self._target)  # again: the stop may have come between a press and its release
            except BaseException as error:
                add_failure(leaving, error)

    def _pressed(self) -> None:
        # The monitor's thread: never talks to the box (the main thread does, in the handler).
        global _signalled
        with _lock:
            if self._state != "running" or self in _pending:
                return
            _pending.append(self)
            _signalled += 1
        _interrupt_main()

    def _interrupt(self) -> None:
        """The main thread, in the SIGINT handler: releases everything, then raises ``StopChord``."""
        stopping = StopChord(self.chord)
        if self._state == "running" and is_open(self._target):
            try:
                release_all(self._target)
            except BaseException as error:
                add_failure(stopping, error)
        raise stopping

    def __repr__(self) -> str:
        return f"<ChordStop {self.chord!r} port={self.port} {self._state}>"


def stop_on(
    client: Union[StoppableClient, Connection], chord: str = DEFAULT_STOP_CHORD, *, monitor_port: Optional[int] = None
) -> ChordStop:
    """Makes ``chord`` (default ``"ctrl+alt+esc"``) on the physical keyboard stop this program
    as Ctrl+C does: the main thread gets ``StopChord`` (a ``KeyboardInterrupt``) at once, after
    every key and button is released on the box. Returns the running ``ChordStop``: ``stop()``
    ends it, and so does leaving a ``with`` block on it.

    ``monitor_port`` is the UDP port on this machine the box is asked to stream to
    (``TypeError`` when missing). Bad chord text raises ``ValueError`` naming it. Call it
    from the main thread. The stop lands between two client calls: at most one round trip
    after the chord, since a call waits for the box holding the interpreter lock.
    """
    stop = ChordStop(client, chord, monitor_port=monitor_port)
    stop.start()
    return stop

