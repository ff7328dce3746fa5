"""``KeepAwake``: a pointer nudge that keeps the host awake, only while nobody uses it.

The physical mouse and keyboard are watched through the monitor; a nudge (one
pixel right, then one back: the pointer ends where it was) is sent only once
they have been idle for ``every_s``, and again after each further ``every_s``
of idleness. Any physical report starts the wait over, so a person at the
host is never fought.

The nudges are sent from a thread of this object's own, never from the
monitor's: a client call keeps the interpreter lock for its round trip, and
on the monitor's thread that would hold up every report behind it.
"""

from __future__ import annotations

import sys
import threading
import time
from typing import Optional, Union

from .._checks import real_in_range
from .._clients import NudgingClient
from .._connection import Connection, is_open, split
from ..pointer.actions import move
from ._lifecycle import MonitorLifecycle
from .listener import Listener
from .report import Report
from .stop import check_monitor_port

__all__ = ["KeepAwake", "keep_awake", "MIN_EVERY_S", "MAX_EVERY_S"]

MIN_EVERY_S = 0.05
MAX_EVERY_S = 86_400.0  # a day

_now = time.monotonic


class KeepAwake(MonitorLifecycle):
    """Nudges the pointer of the box's host by a net-zero move (+1 then -1 pixel) each time
    the physical mouse and keyboard have been idle for ``every_s`` seconds.

    ``client`` is a ``TavroNetClient`` or a ``Session``; ``monitor_port`` the UDP port on this
    machine the box is asked to stream its physical input to (``TypeError`` when missing).
    ``start()`` binds it and switches the stream on (``monitor(monitor_port)``); ``stop()``
    switches it off again (``monitor(0)``) and returns once a nudge under way has finished
    both its moves. A ``with`` block starts and stops it. ``nudges`` counts the nudges sent.

    A nudge that fails stops the keep-awake: the error is printed and raised again by
    ``join()``.
    """

    def __init__(
        self, client: Union[NudgingClient, Connection], every_s: float = 60, *, monitor_port: Optional[int] = None
    ) -> None:
        self.port = check_monitor_port(monitor_port, "keep_awake")
        self.every_s = real_in_range("every_s", every_s, MIN_EVERY_S, MAX_EVERY_S, "a number of seconds")
        self._target = client
        self._lock = threading.Lock()
        self._last_input = 0.0
        self._last_nudge = 0.0
        self.nudges = 0
        self._listener = Listener(self.port, self._seen)
        self._stopping = threading.Event()
        self._thread: Optional[threading.Thread] = None
        self._error: Optional[BaseException] = None
        self._state = "new"  # new, running, stopped
        self._streaming = False

    def start(self) -> None:
        """Starts watching and nudging; does nothing when it already runs."""
        if self._state == "running":
            return
        if self._state == "stopped":
            raise RuntimeError("a keep-awake runs once: make a new one")
        self._listener.start()  # RuntimeError when the port is taken
        self._state = "running"
        try:
            raw, box_errors = split(self._target)
            with box_errors:
                raw.monitor(self.port)
            self._streaming = True
        except BaseException:
            self._state = "stopped"
            self._listener.stop()
            raise
        self._last_input = _now()
        self._thread = threading.Thread(target=self._run, name=f"tavro keep-awake port {self.port}", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        """Stops nudging and watching, then switches the box's stream off; safe more than once."""
        self._stopping.set()
        self._listener.stop()
        thread = self._thread
        if thread is not None and thread is not threading.current_thread():
            thread.join()  # a nudge under way makes both its moves first
        self._state = "stopped"
        if self._streaming:
            self._streaming = False
            if not is_open(self._target):
                return  # its session closed first: nothing left to switch off through it
            raw, box_errors = split(self._target)
            with box_errors:
                raw.monitor(0)

    def join(self, timeout: Optional[float] = None) -> None:
        """Waits until it has stopped, at most ``timeout`` seconds; then raises a failed nudge's error."""
        if self._thread is None:
            raise RuntimeError("cannot join a keep-awake that was not started")
        self._thread.join(timeout)
        if not self._thread.is_alive() and self._error is not None:
            raise self._error

    def is_alive(self) -> bool:
        return self._thread is not None and self._thread.is_alive()

    def _seen(self, report: Report) -> None:
        # The monitor's thread: any physical report means someone is there.
        with self._lock:
            self._last_input = max(self._last_input, report.time)

    def _run(self) -> None:
        wait = self.every_s
        while not self._stopping.wait(wait):
            with self._lock:
                quiet_since = max(self._last_input, self._last_nudge)
            due = quiet_since + self.every_s
            now = _now()
            if now < due:
                wait = due - now
                continue
            try:
                self._nudge()
            except BaseException as error:
                self._error = error
                print(f"tavro: the keep-awake on port {self.port} stopped: {error}", file=sys.stderr, flush=True)
                self._listener.stop()
                return
            with self._lock:
                self._last_nudge = _now()
            self.nudges += 1
            wait = self.every_s

    def _nudge(self) -> None:
        move(self._target, 1, 0)
        move(self._target, -1, 0)

    def __repr__(self) -> str:
        return f"<KeepAwake every {self.every_s:g} s port={self.port} {self._state}>"


def keep_awake(
    client: Union[NudgingClient, Connection], every_s: float = 60, *, monitor_port: Optional[int] = None
) -> KeepAwake:
    """Keeps the box's host awake without fighting its user: a net-zero pointer nudge (+1, then
    -1 pixel) each time the physical mouse and keyboard have been idle for ``every_s`` seconds;
    any physical input starts the wait over. Returns the running ``KeepAwake``: ``stop()`` ends
    it, and so does leaving a ``with`` block on it. ``monitor_port`` is the UDP port on this
    machine the box streams its physical input to (``TypeError`` when missing); ``every_s`` is
    from 0.05 to 86400 seconds (``ValueError`` otherwise)."""
    awake = KeepAwake(client, every_s, monitor_port=monitor_port)
    awake.start()
    return awake
