"""The bounded queue between a monitor's thread and the code that reads its reports.

While it is full, a new report is dropped and counted, so a reader that falls
behind costs reports, never memory. ``Events`` waits on it from a thread;
``tavro.aio.Events`` adds the one waiting coroutine's wake-up, under the same
lock, so that a report and a waiter can never miss each other.
"""

from __future__ import annotations

import threading
from collections import deque
from typing import Deque, Optional

from .._checks import is_whole
from .report import Report

__all__ = ["DroppingQueue", "DEFAULT_MAXSIZE", "checked_maxsize"]

DEFAULT_MAXSIZE = 1024
"""How many reports wait by default: about 1 s of them at 1 kHz, an eighth of a second at 8 kHz."""


def checked_maxsize(maxsize: object) -> int:
    """``maxsize`` if a whole number of at least 1; else ``ValueError`` (a NaN would never count as full)."""
    if not is_whole(maxsize) or maxsize < 1:
        raise ValueError(f"maxsize must be a whole number of at least 1, not {maxsize!r}")
    return maxsize


class DroppingQueue:
    """At most ``maxsize`` reports; ``dropped`` counts those turned away while it was full."""

    def __init__(self, maxsize: int) -> None:
        self._maxsize = maxsize
        self._items: Deque[Report] = deque()
        # Re-entrant: a caller may hold it around put() or close() to do more in the same step.
        self.lock = threading.Condition(threading.RLock())
        self.closed = False
        self.dropped = 0

    def put(self, report: Report) -> None:
        """Queues ``report``; drops and counts it while full, ignores it once closed."""
        with self.lock:
            if self.closed:
                return
            if len(self._items) >= self._maxsize:
                self.dropped += 1
                return
            self._items.append(report)
            self.lock.notify()

    def take(self, timeout: Optional[float]) -> Optional[Report]:
        """The oldest report, waiting at most ``timeout`` seconds (``None``: until one comes
        or the queue is closed); ``None`` if there is none by then."""
        with self.lock:
            if timeout != 0:
                self.lock.wait_for(lambda: self._items or self.closed, timeout)
            return self._items.popleft() if self._items else None

    def is_empty(self) -> bool:
        with self.lock:
            return not self._items

    def close(self) -> None:
        """Takes no more reports; those queued can still be taken, and waiting ``take`` calls return."""
        with self.lock:
            self.closed = True
            self.lock.notify_all()
