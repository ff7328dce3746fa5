"""``Events``: the box's reports as an iterator, through a bounded queue."""

from __future__ import annotations

import threading
from collections import deque
from typing import Deque, Iterator, Optional

from .listener import Listener
from .report import Report

__all__ = ["Events"]


class _DroppingQueue:
    """A queue that holds at most ``maxsize`` reports and counts what it turns away."""

    def __init__(self, maxsize: int) -> None:
        self._maxsize = maxsize
        self._items: Deque[Report] = deque()
        self._ready = threading.Condition()
        self._closed = False
        self.dropped = 0

    def put(self, report: Report) -> None:
        with self._ready:
            if self._closed:
                return
            if len(self._items) >= self._maxsize:
                self.dropped += 1
                return
            self._items.append(report)
            self._ready.notify()

    def take(self, timeout: Optional[float]) -> Optional[Report]:
        with self._ready:
            self._ready.wait_for(lambda: self._items or self._closed, timeout)
            return self._items.popleft() if self._items else None

    def close(self) -> None:
        with self._ready:
            self._closed = True
            self._ready.notify_all()


class Events:
    """The reports the box streams to ``port``, one ``get()`` or loop turn at a time.

    Reports wait in a queue of at most ``maxsize``; while it is full, new
    reports are dropped and counted in ``dropped``, so a stalled consumer costs
    reports, never memory. The changes each report carries are computed against
    the report handed out before it, so they stay true across drops. Meant for
    one consuming thread.
    """

    def __init__(self, port: int, *, maxsize: int = 1024) -> None:
        if maxsize < 1:
            raise ValueError(f"maxsize must be at least 1, not {maxsize}")
        self._queue = _DroppingQueue(maxsize)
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

    def get(self, timeout: Optional[float] = None) -> Optional[Report]:
        """The next report; ``None`` after ``timeout`` seconds, or once stopped and drained."""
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

    def __enter__(self) -> Events:
        self.start()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()
        self._listener.join()
