"""Replaying a recording through a client: ``replay``.

The whole file is checked before anything is sent. Each report is then sent
at its recorded time after the start (divided by ``speed``), on an absolute
schedule: a report sent late does not push the later ones back. A report
costs at most two exchanges: one mouse report (buttons, movement and wheel
together) when the buttons changed or it moves, and one keyboard report when
the held keys changed (every change made in the client's stored report
first, then one send). Reports that change nothing are not sent. When the
replay has fallen behind, the reports already due that only move are
summed into one mouse report, so it catches up and the movement still adds up
exactly.

The replay starts from nothing held and ends with nothing held
(``release_all``), whatever way it ends.
"""

from __future__ import annotations

import math
import time
from collections import Counter, deque
from dataclasses import dataclass
from typing import Callable, Deque, Iterable, Iterator, List, Optional, Tuple, Union

from .._checks import is_real
from .._clients import Client
from .._connection import Connection, split
from .._exit_signals import end_like_ctrl_c
from .._types import PathLike
from ..errors import add_failure
from ..keyboard.chords import release_all
from ..keyboard.keys import FIRST_MODIFIER, modifier_bit
from .file import MAX_T, RecordedReport, RecordingReader, Summary, check_recording

__all__ = ["replay", "check_replay", "ReplayResult"]

MAX_MERGED = 64  # reports summed into one when late: their movement still fits a report's field
PROGRESS_INTERVAL_S = 0.25
DRIFT_WINDOW = 1000  # sends at the start and at the end compared for drift
_MODIFIERS = tuple(range(FIRST_MODIFIER, FIRST_MODIFIER + 8))


@dataclass(frozen=True)
class ReplayResult:
    """How a replay went. Times are in seconds; lateness is how long after its scheduled
    time a report's first exchange began, over every report that sent something."""

    reports: int  # report lines in the file
    sent: int  # reports that sent something (the others changed nothing)
    exchanges: int
    duration: float  # the schedule: the last report's time divided by the speed
    elapsed: float  # from the start to the last report's send
    lateness_p50: float
    lateness_p99: float
    lateness_max: float
    drift: float  # median lateness of the last DRIFT_WINDOW sends minus that of the first
    dropped: int = 0  # reports the recorder had lost (marked in the file)

    def describe(self) -> str:
        """One line, e.g. ``replayed 1200 reports (900 sent, 950 exchanges) in 12.0 s: lateness p50 0.08 ms ...``."""
        return (
            f"replayed {self.reports} reports ({self.sent} sent, {self.exchanges} exchanges) in "
            f"{self.elapsed:.1f} s of {self.duration:.1f} s: lateness p50 {self.lateness_p50 * 1000:.2f} ms, "
            f"p99 {self.lateness_p99 * 1000:.2f} ms, max {self.lateness_max * 1000:.2f} ms, "
            f"drift {self.drift * 1000:+.2f} ms"
        )


ProgressCallback = Callable[[ReplayResult], object]


class _Lateness:
    """Lateness of every send, in whole microseconds: a histogram, so memory stays small."""

    def __init__(self) -> None:
        self.counts: "Counter[int]" = Counter()
        self.total = 0
        self.highest = 0.0
        self.first: List[float] = []
        self.last: Deque[float] = deque(maxlen=DRIFT_WINDOW)

    def add(self, late: float) -> None:
        late = max(late, 0.0)
        self.counts[int(late * 1e6)] += 1
        self.total += 1
        self.highest = max(self.highest, late)
        if len(self.first) < DRIFT_WINDOW:
            self.first.append(late)
        self.last.append(late)

    def percentile(self, share: float) -> float:
        if not self.total:
            return 0.0
        rank = max(1, math.ceil(share * self.total))  # nearest rank
        seen = 0
        for micros in sorted(self.counts):
            seen += self.counts[micros]
            if seen >= rank:
                return micros / 1e6
        return self.highest

    def drift(self) -> float:
        if not self.first:
            return 0.0
        return _median(list(self.last)) - _median(self.first)


def _median(values: List[float]) -> float:
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def _held(modifiers: int, keys: Tuple[int, ...]) -> List[int]:
    return [key for key in _MODIFIERS if modifiers & modifier_bit(key)] + list(keys)


class _Player:
    """Sends the reports of one replay and keeps its figures."""

    def __init__(self, client: Client, speed: float, duration: float, progress: Optional[ProgressCallback]) -> None:
        self._client = client
        self._speed = speed
        self._duration = duration / speed
        self._progress = progress
        self._lateness = _Lateness()
        self._reports = self._sent = self._exchanges = self._dropped = 0
        self._buttons = self._modifiers = 0
        self._keys: Tuple[int, ...] = ()
        self._start = 0.0
        self._last_send = 0.0

    def result(self) -> ReplayResult:
        lateness = self._lateness
        return ReplayResult(
            reports=self._reports,
            sent=self._sent,
            exchanges=self._exchanges,
            duration=self._duration,
            elapsed=self._last_send - self._start if self._sent else 0.0,
            lateness_p50=lateness.percentile(0.50),
            lateness_p99=lateness.percentile(0.99),
            lateness_max=lateness.highest,
            drift=lateness.drift(),
            dropped=self._dropped,
        )

    def _only_reports(self, entries: Iterable[Union[RecordedReport, int]]) -> Iterator[RecordedReport]:
        for entry in entries:
            if isinstance(entry, int):
                self._dropped += entry
            else:
                self._reports += 1
                yield entry

    def play(self, entries: Iterable[Union[RecordedReport, int]]) -> None:
        now = time.monotonic
        reports = self._only_reports(entries)
        start = self._start = now()
        speed = self._speed  # t / speed stays within MAX_T: check_replay saw to it
        next_progress = start + PROGRESS_INTERVAL_S
        upcoming = next(reports, None)
        while upcoming is not None:
            report, upcoming = upcoming, next(reports, None)
            due = start + report.t / speed
            moment = now()
            if self._progress is not None and moment >= next_progress:
                self._progress(self.result())
                next_progress = moment + PROGRESS_INTERVAL_S
                moment = now()
            if due > moment:
                time.sleep(due - moment)
                moment = now()
            x, y, wheel = report.x, report.y, report.wheel
            dues = [due]
            # Behind schedule: the reports already due that only move ride along in this one.
            while (
                upcoming is not None
                and len(dues) < MAX_MERGED
                and start + upcoming.t / speed <= moment
                and (upcoming.buttons, upcoming.modifiers, upcoming.keys) == (report.buttons, report.modifiers, report.keys)
            ):
                dues.append(start + upcoming.t / speed)
                x, y, wheel = x + upcoming.x, y + upcoming.y, wheel + upcoming.wheel
                upcoming = next(reports, None)
            self._send(report, x, y, wheel, dues)

    def _send(self, report: RecordedReport, x: int, y: int, wheel: int, dues: List[float]) -> None:
        client = self._client
        keyboard_changed = report.modifiers != self._modifiers or set(report.keys) != set(self._keys)
        mouse_changed = report.buttons != self._buttons or x or y or wheel
        if not (keyboard_changed or mouse_changed):
            return
        began = time.monotonic()
        for due in dues:
            self._lateness.add(began - due)
        self._sent += len(dues)
        if keyboard_changed:  # first, so that a click in the same report gets its modifiers
            before, after = _held(self._modifiers, self._keys), _held(report.modifiers, report.keys)
            released = [key for key in before if key not in after]
            pressed = [key for key in after if key not in before]
            self._modifiers, self._keys = report.modifiers, report.keys
            for key in released:
                client.update_keyboard_state_up(key)
            for key in pressed[:-1]:
                client.update_keyboard_state_down(key)
            self._exchanges += 1
            if pressed:
                client.keydown(pressed[-1])  # sends the whole report, every change above included
            else:
                client.keyup(released[-1])  # already released above: this sends the report
        if mouse_changed:
            self._buttons = report.buttons
            self._exchanges += 1
            client.mouse_all(report.buttons, x, y, wheel)
        self._last_send = time.monotonic()


def check_replay(path: PathLike, speed: float) -> Summary:
    """Everything ``replay`` checks before it sends anything: ``speed`` (``TypeError``, ``ValueError``), the
    whole file (``RecordingFormatError``), and the length of the schedule at that speed (``ValueError``)."""
    if not is_real(speed):
        raise TypeError(f"speed is a number, not {type(speed).__name__}")
    if not (math.isfinite(speed) and speed > 0):
        raise ValueError(f"speed must be a number above 0, not {speed!r}")
    summary = check_recording(path)
    if summary.duration / speed > MAX_T:
        raise ValueError(
            f"at speed {speed!r} the replay of {summary.duration:g} s would last {summary.duration / speed:g} s, "
            f"more than {MAX_T} s"
        )
    return summary


def replay(
    client: Union[Client, Connection],
    path: PathLike,
    speed: float = 1.0,
    *,
    progress: Optional[ProgressCallback] = None,
) -> ReplayResult:
    """Sends a recording (``Recorder``, ``tavro record``) back through ``client`` so the host
    sees the same button levels, movements, wheel and keys at the recorded times, ``speed``
    times as fast. Returns the ``ReplayResult`` with its lateness.

    The whole file is checked first (``RecordingFormatError`` names the first bad line) and
    nothing is sent if it fails. The replay starts and always ends with nothing held, also
    when interrupted (``KeyboardInterrupt``, a box error midway): a failure of that final
    release is attached to the original error's ``also_failed``. ``progress``, if given, is
    called with the figures so far about every quarter of a second.
    """
    summary = check_replay(path, speed)
    end_like_ctrl_c()  # SIGTERM and SIGHUP end the replay with nothing held, as Ctrl+C does
    raw, box_errors = split(client)
    player = _Player(raw, float(speed), summary.duration, progress)
    try:
        with box_errors:
            release_all(raw)  # from nothing held: the changes below are counted from there
            player.play(RecordingReader(path).entries())
    except BaseException as error:
        try:
            with box_errors:
                release_all(raw)
        except BaseException as release_error:
            add_failure(error, release_error)
        raise
    with box_errors:
        release_all(raw)
    return player.result()
