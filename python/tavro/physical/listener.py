"""``Listener``: a ``TavroNetMonitor`` with the start/stop/join habits of a thread."""

from __future__ import annotations

import sys
import threading
import time
import traceback
from typing import Callable, Optional

from tavro_net import HardKeyboard, HardMouse, TavroNetMonitor

from ._lifecycle import MonitorLifecycle
from .report import Report

__all__ = ["Listener", "ReportCallback"]

ReportCallback = Callable[[Report], Optional[bool]]

_now = time.monotonic


class Listener(MonitorLifecycle):
    """Calls ``on_report(report)`` for every report the box streams to ``port``.

    The callback runs on the monitor's own thread, one report at a time, in
    arrival order. Returning ``False`` stops the listener. An exception stops
    it too: it is printed at once with its traceback and raised again by
    ``join()``. ``stop()`` returns within about 100 ms, without waiting for a
    callback under way; ``join(timeout)`` waits for the last callback to
    return, at most ``timeout`` seconds. A listener runs once: make a new one
    to listen again. Subclasses may override ``on_report`` instead of passing
    a callback.
    """

    def __init__(self, port: int, on_report: Optional[ReportCallback] = None) -> None:
        self.port = port
        self._callback = on_report
        self._lock = threading.Lock()
        self._monitor: Optional[TavroNetMonitor] = None
        self._started = False
        self._stopping = False
        self._in_callback = False
        self._callback_thread: Optional[int] = None
        self._finished = threading.Event()
        self._error: Optional[BaseException] = None
        self._previous: Optional[Report] = None

    def on_report(self, report: Report) -> Optional[bool]:
        """Handles one report; returns ``False`` to stop listening."""
        return self._callback(report) if self._callback is not None else None

    def start(self) -> None:
        """Binds the port and starts listening (``RuntimeError`` if the port is taken)."""
        with self._lock:
            if self._started or self._stopping:
                raise RuntimeError("a Listener can be started only once")
            self._started = True
            # A report may arrive before the monitor is stored: _deliver waits
            # for this lock, so it always finds the monitor in place.
            try:
                self._monitor = TavroNetMonitor(self.port, self._deliver)
            except BaseException:
                self._stopping = True
                self._finished.set()
                raise

    def stop(self) -> None:
        """Stops listening. Safe to call from the callback, more than once, and before ``start``."""
        with self._lock:
            if self._stopping:
                return
            self._stopping = True
            if self._in_callback:
                # _deliver ends the monitor as soon as the callback returns.
                return
            monitor = self._monitor
        self._end(monitor)

    def join(self, timeout: Optional[float] = None) -> None:
        """Waits until the listener has stopped and its last callback returned, at
        most ``timeout`` seconds; then raises the callback's exception, if any."""
        if not self._started and not self._stopping:
            raise RuntimeError("cannot join a Listener that was not started")
        if self._inside_callback():
            raise RuntimeError("cannot join a Listener from its own callback")
        if self._finished.wait(timeout) and self._error is not None:
            raise self._error

    def is_alive(self) -> bool:
        """True from ``start()`` until the listener has stopped and its last callback returned."""
        return self._started and not self._finished.is_set()

    def _leave(self, leaving: Optional[BaseException]) -> None:
        self.stop()
        if self._inside_callback():
            return
        if leaving is None:
            self.join()
        else:
            self._finished.wait()  # the exception leaving the block is the one to see

    def _inside_callback(self) -> bool:
        return self._in_callback and self._callback_thread == threading.get_ident()

    def _deliver(self, mouse: HardMouse, keyboard: HardKeyboard) -> None:
        # Runs on the monitor's thread and must not raise: the monitor would
        # only print the exception, and a SystemExit would end the process.
        received = _now()  # first, so that waiting for the lock below is not counted
        with self._lock:
            if self._stopping:
                return
            self._in_callback = True
            self._callback_thread = threading.get_ident()
        stop = False
        try:
            report = Report.from_records(mouse, keyboard, received).since(self._previous)
            self._previous = report
            stop = self.on_report(report) is False
        except BaseException as exc:
            self._keep(exc)
            stop = True
        with self._lock:
            self._in_callback = False
            self._stopping = self._stopping or stop
            stopping = self._stopping
            monitor = self._monitor
        if stopping:
            self._end(monitor)

    def _end(self, monitor: Optional[TavroNetMonitor]) -> None:
        # On the monitor's own thread shutdown() does not wait for itself.
        if monitor is not None:
            monitor.shutdown()
        self._finished.set()

    def _keep(self, exc: BaseException) -> None:
        if self._error is None:
            self._error = exc
        print(f"Exception in the callback of {self!r}:", file=sys.stderr)
        traceback.print_exception(type(exc), exc, exc.__traceback__, file=sys.stderr)

    def __repr__(self) -> str:
        state = "running" if self.is_alive() else "stopped" if self._stopping else "new"
        return f"<{type(self).__name__} port={self.port} {state}>"
