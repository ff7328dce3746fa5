"""``Events``: the box's reports as an iterator, through a bounded queue."""

from __future__ import annotations

from typing import Iterator, Optional

from ._lifecycle import MonitorLifecycle
from ._queue import DEFAULT_MAXSIZE, DroppingQueue, checked_maxsize
from .listener import Listener
from .report import Report

__all__ = ["Events"]


class Events(MonitorLifecycle):
    """The reports the box streams to ``port``, one ``get()`` or loop turn at a time.

    Reports wait in a queue of at most ``maxsize``; while it is full, new
    reports are dropped and counted in ``dropped``, so a stalled consumer costs
    reports, never memory. The changes each report carries are computed against
    the report handed out before it, so they stay true across drops. Meant for
    one consuming thread.
    """

    def __init__(self, port: int, *, maxsize: int = DEFAULT_MAXSIZE) -> None:
        self.port = port
        self._queue = DroppingQueue(checked_maxsize(maxsize))
        self._listener = Listener(port, self._queue.put)
        self._delivered: Optional[Report] = None

    @property
    def dropped(self) -> int:
        """How many reports arrived while the queue was full."""
        return self._queue.dropped

    def start(self) -> None:
        """Binds the port and starts receiving (``RuntimeError`` if the port is taken)."""
        self._listener.start()

    def stop(self) -> None:
        """Stops receiving; reports already queued can still be read."""
        self._listener.stop()
        self._queue.close()

    def join(self, timeout: Optional[float] = None) -> None:
        """Waits until receiving has stopped, at most ``timeout`` seconds."""
        self._listener.join(timeout)

    def is_alive(self) -> bool:
        """True from ``start()`` until receiving has stopped."""
        return self._listener.is_alive()

    def get(self, timeout: Optional[float] = None) -> Optional[Report]:
        """The next report; ``None`` after ``timeout`` seconds, or once stopped and drained.
        ``RuntimeError`` before ``start()``: no report could ever come."""
        if not self._listener.is_alive() and not self._queue.closed:
            raise RuntimeError("Events not started: use 'with' or call start() first")
        report = self._queue.take(timeout)
        if report is None:
            return None
        self._delivered = report.since(self._delivered)
        return self._delivered

    def __iter__(self) -> Iterator[Report]:
        """Every report until the events are stopped and the queue is drained."""
        while True:
            report = self.get()
            if report is None:
                return
            yield report
