"""``FleetEvents``: the physical reports of many boxes, each named by its box, in one stream.

Each box's worker listens on the box's ``monitor_port`` and keeps only the
reports the caller asked for (key presses and releases, mouse changes); the
controller collects them from every worker a few times a second. A box whose
watch fails (silent, or its port taken) is left out and its error kept in
``failed``: the others go on.
"""

from __future__ import annotations

import time
from collections import deque
from typing import TYPE_CHECKING, Deque, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, cast

from ..physical.report import Report
from . import _calls

if TYPE_CHECKING:
    from ._fleet import Fleet

__all__ = ["BoxReport", "FleetEvents"]

POLL_S = 0.05  # how often the workers are asked for what they kept
TAKE_AT_MOST = 256  # reports per box per collection: one box cannot crowd out the others


class BoxReport(NamedTuple):
    """One physical report and the box it came from."""

    box: str
    report: Report


class FleetEvents:
    """The reports of the boxes ``names``, in the order each collection finds them (per box, in
    the order the box sent them). Use it in a ``with`` block, which starts and stops the watch."""

    def __init__(self, fleet: Fleet, names: Sequence[str], *, keyboard: bool, mouse: bool, maxsize: int) -> None:
        self._fleet = fleet
        self._names = list(names)
        self._options = (keyboard, mouse, maxsize)
        self._ready: Deque[BoxReport] = deque()
        self.watching: List[str] = []
        self.failed: Dict[str, BaseException] = {}  # each box left out -> its error
        self.dropped: Dict[str, int] = {}  # each box -> the reports its worker dropped while its queue was full

    def start(self) -> None:
        keyboard, mouse, maxsize = self._options
        boxes = [self._fleet.boxes[name] for name in self._names]
        ports = {f"{box.ip}:{box.port}": box.monitor_port for box in boxes}  # each worker finds its own
        results = self._fleet._run(_calls.watch_start, (ports, keyboard, mouse, maxsize), self._names, None, None, leases=False)
        self.watching = [name for name in self._names if not isinstance(results[name], BaseException)]
        self.failed.update({name: result for name, result in results.items() if isinstance(result, BaseException)})

    def stop(self) -> None:
        watching, self.watching = self.watching, []
        if watching:
            self._fleet._run(_calls.watch_stop, (), watching, None, None, leases=False)

    def _collect(self) -> None:
        results = self._fleet._run(_calls.watch_take, (TAKE_AT_MOST,), self.watching, None, None, leases=False)
        for name in list(self.watching):
            result = results[name]
            if isinstance(result, BaseException):  # its worker died or was restarted: its watch is gone
                self.watching.remove(name)
                self.failed[name] = result
                continue
            reports, dropped = cast(Tuple[List[Report], int], result)
            self.dropped[name] = dropped
            self._ready.extend(BoxReport(name, report) for report in reports)

    def get(self, timeout: Optional[float] = None) -> Optional[BoxReport]:
        """The next report; ``None`` after ``timeout`` seconds (``None``: wait while any box is
        watched), or at once when no box is watched any more."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._ready:
            if not self.watching:
                return None
            started = time.monotonic()
            self._collect()
            if self._ready:
                break
            now = time.monotonic()
            if deadline is not None and now >= deadline:
                return None
            pause = POLL_S - (now - started)
            if deadline is not None:
                pause = min(pause, deadline - now)
            if pause > 0:
                time.sleep(pause)
        return self._ready.popleft()

    def __iter__(self) -> Iterator[BoxReport]:
        """Every report while any box is watched: break out of the loop to end it."""
        while True:
            report = self.get()
            if report is None:
                return
            yield report

    def __enter__(self) -> FleetEvents:
        self.start()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        return f"<FleetEvents watching {len(self.watching)} boxes, {len(self.failed)} failed>"
