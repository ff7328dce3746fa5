"""Playing a recording as physical input: report datagrams sent on the box's own clock."""

from __future__ import annotations

import threading
import time
from typing import Callable, NamedTuple, Optional, Sequence

from .physical_report import REPORT


class Schedule(NamedTuple):
    """What a recording plays: when each report goes, and the reports themselves."""

    times: Sequence[float]  # seconds from the start of playing, never decreasing
    reports: bytes  # the report datagrams back to back, REPORT.size bytes each

    @property
    def duration(self) -> float:
        return self.times[-1] if len(self.times) else 0.0


class Player:
    """Sends each report of a schedule at its time from the start, on a thread of its own.

    The schedule is absolute: a report sent late is sent at once and does not
    push the later ones back. ``send`` gets each datagram; ``finished`` is
    called when the last one has gone (not when stopped early).
    """

    def __init__(
        self, schedule: Schedule, send: Callable[[bytes], None], finished: Optional[Callable[[], None]] = None
    ) -> None:
        self._schedule = schedule
        self._send = send
        self._finished = finished
        self._stop = threading.Event()
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._play, name="tavro_sim player", daemon=True)

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self._stop.set()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join()

    def wait(self, timeout: float) -> bool:
        """True once every report has been sent (or playing was stopped), within ``timeout`` seconds."""
        return self._done.wait(timeout)

    @property
    def playing(self) -> bool:
        return self._thread.is_alive() and not self._done.is_set()

    def _play(self) -> None:
        times, reports, size = self._schedule.times, self._schedule.reports, REPORT.size
        start = time.monotonic()
        try:
            for index, offset in enumerate(times):
                wait = start + offset - time.monotonic()
                if wait > 0 and self._stop.wait(wait):
                    return
                if self._stop.is_set():
                    return
                self._send(reports[index * size : (index + 1) * size])
            if self._finished is not None:
                self._finished()
        finally:
            self._done.set()
