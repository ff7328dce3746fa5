"""The recording file: the physical stream as JSON Lines, written by ``Recorder`` and read by ``replay``.

The first line names the format and its version::

    {"format": "tavro-recording", "version": 1, "port": 9000, "started": "2025-01-31T09:12:00.123456+00:00"}

(``port`` and ``started``, the wall-clock start, are for people; readers
need only the first two). Then one line per report, in arrival order::

    {"t": 0.012345, "buttons": 1, "x": -3, "y": 0, "wheel": 0, "modifiers": 2, "keys": [4]}

``t`` is the seconds from the start of the recording to the report's
arrival, never decreasing; ``buttons``, ``x``, ``y`` and ``wheel`` the
mouse report (movement relative, as the box sent it); ``modifiers`` and
``keys`` the keyboard report (modifier bits, held keys without the empty
slots, in the box's order). A line ``{"dropped": 12}`` marks where reports
were lost because the disk fell behind.

Every line ends with a newline, so a file cut short by a crash ends in a
line without one: readers skip that line when it does not parse, and the
recording is whole up to it.

A recording may come from anyone, so it is read within limits: a line of at
most ``MAX_LINE_BYTES`` (never read further), at most ``MAX_BRACKETS``
objects and lists in a line, and times up to ``MAX_T`` seconds.
"""

from __future__ import annotations

import json
import math
import os
from typing import IO, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

from .._checks import is_real, is_whole
from .._types import PathLike
from ..physical.report import Report, _as_key

__all__ = [
    "FORMAT",
    "VERSION",
    "MAX_LINE_BYTES",
    "MAX_BRACKETS",
    "MAX_T",
    "RecordedReport",
    "Recording",
    "RecordingFormatError",
    "header_line",
    "report_line",
    "read_recording",
]

FORMAT = "tavro-recording"
VERSION = 1
MAX_KEYS = 10
MAX_LINE_BYTES = 4096  # a report line takes about 100
MAX_BRACKETS = 16  # "{" and "[" in one line; so no line nests deeper than the JSON reader's recursion allows
MAX_T = 10_000_000  # seconds, about 116 days: any later time is a mistake, and would overflow a sleep


class RecordingFormatError(ValueError):
    """A recording file that cannot be read: the message names the file and the line."""

    def __init__(self, path: PathLike, line: int, problem: str) -> None:
        super().__init__(f"{os.fspath(path)}, line {line}: {problem}")
        self.path = os.fspath(path)
        self.line = line


class RecordedReport(NamedTuple):
    """One report line: its time from the start of the recording, and its fields."""

    t: float
    buttons: int
    x: int
    y: int
    wheel: int
    modifiers: int
    keys: Tuple[int, ...]


class Recording(NamedTuple):
    """A whole recording as ``read_recording`` returns it.

    ``reports`` are ``Report`` objects whose ``time`` is the offset from the start
    of the recording, with their changes computed report to report;
    ``dropped`` counts the reports the recorder lost; ``cut_short`` is True
    when the last line was incomplete (a crash or a kill while writing).
    """

    reports: List[Report]
    dropped: int
    cut_short: bool


def header_line(port: int, started: str) -> str:
    return json.dumps({"format": FORMAT, "version": VERSION, "port": port, "started": started}) + "\n"


def report_line(t: float, buttons: int, x: int, y: int, wheel: int, modifiers: int, keys: List[int]) -> str:
    """One report's line; ``keys`` are the held keys without the empty slots."""
    return (
        f'{{"t": {t:.6f}, "buttons": {buttons}, "x": {x}, "y": {y}, "wheel": {wheel}, '
        f'"modifiers": {modifiers}, "keys": [{", ".join(map(str, keys))}]}}\n'
    )


def dropped_line(count: int) -> str:
    return f'{{"dropped": {count}}}\n'


# field -> (lowest, highest) for the whole-number fields of a report line
_RANGES: Dict[str, Tuple[int, int]] = {
    "buttons": (0, 0xFF),
    "x": (-0x8000, 0x7FFF),
    "y": (-0x8000, 0x7FFF),
    "wheel": (-0x8000, 0x7FFF),
    "modifiers": (0, 0xFF),
}
_REPORT_FIELDS = frozenset(("t", "keys", *_RANGES))


class _Problem(Exception):
    """What is wrong with one line; becomes a RecordingFormatError naming it."""


def _whole(value: object, name: str, low: int, high: int) -> int:
    if not is_whole(value):
        raise _Problem(f"{name} must be a whole number, not {json.dumps(value)}")
    if not low <= value <= high:
        raise _Problem(f"{name} must be from {low} to {high}, not {value}")
    return value


def _header(entry: object) -> None:
    if not isinstance(entry, dict) or entry.get("format") != FORMAT:
        raise _Problem(f'not a tavro recording: the first line must be {{"format": "{FORMAT}", "version": {VERSION}, ...}}')
    version = entry.get("version")
    if not is_whole(version) or version < 1:
        raise _Problem(f"the format version must be a whole number from 1, not {json.dumps(version)}")
    if version > VERSION:
        raise _Problem(f"written in version {version} of the format; this tavro reads version {VERSION}")


def _report(entry: Dict[str, object], previous_t: float) -> RecordedReport:
    if entry.keys() != _REPORT_FIELDS:
        missing = sorted(_REPORT_FIELDS - entry.keys())
        unknown = sorted(entry.keys() - _REPORT_FIELDS)
        parts = ([f"missing {', '.join(missing)}"] if missing else []) + (
            [f"unknown {', '.join(unknown)}"] if unknown else []
        )
        raise _Problem(f"a report line has the fields t, buttons, x, y, wheel, modifiers and keys: {'; '.join(parts)}")
    t = entry["t"]
    if not is_real(t) or not (math.isfinite(t) and 0 <= t <= MAX_T):
        raise _Problem(f"t must be a number of seconds from 0 to {MAX_T}, not {json.dumps(t)}")
    if t < previous_t:
        raise _Problem(f"t goes back in time: {t} after {previous_t}")
    keys = entry["keys"]
    if not isinstance(keys, list) or len(keys) > MAX_KEYS:
        raise _Problem(f"keys must be a list of at most {MAX_KEYS} key values, not {json.dumps(keys)}")
    buttons, x, y, wheel, modifiers = (_whole(entry[name], name, low, high) for name, (low, high) in _RANGES.items())
    return RecordedReport(
        float(t), buttons, x, y, wheel, modifiers, tuple(_whole(key, "each key", 1, 0xFF) for key in keys)
    )


def _parse(raw: bytes) -> object:
    """One line's JSON value; ``_Problem`` for a line no recording holds, ``ValueError`` for one that is not JSON."""
    if len(raw) > MAX_LINE_BYTES and not raw.endswith(b"\n"):
        raise _Problem(f"the line is longer than {MAX_LINE_BYTES} bytes")
    if raw.count(b"{") + raw.count(b"[") > MAX_BRACKETS:
        raise _Problem(f"the line holds more than {MAX_BRACKETS} objects and lists ('{{' and '[')")
    if raw.endswith(b"\n") and raw.isspace():
        raise _Problem("the line is blank: each line holds one JSON object")
    return json.loads(raw)


def _json_problem(error: ValueError) -> str:
    """What the JSON reader found wrong, placed in the line (the reader's own line numbers count from it)."""
    if not isinstance(error, json.JSONDecodeError):
        return str(error)
    if error.pos >= len(error.doc.rstrip("\r\n")):
        return f"{error.msg} at the end of the line"
    return f"{error.msg} at column {error.pos + 1}"


class RecordingReader:
    """Reads a recording file line by line, checking each line as it goes."""

    def __init__(self, path: PathLike) -> None:
        self.path = path
        self.cut_short = False  # the last line had no newline and did not parse: left out

    def entries(self) -> Iterator[Union[RecordedReport, int]]:
        """Every report of the file in order, with an int (how many were lost) where reports
        were dropped; raises ``RecordingFormatError`` at the first bad line."""
        with open(self.path, "rb") as stream:
            yield from self._entries(stream)

    def _entries(self, stream: IO[bytes]) -> Iterator[Union[RecordedReport, int]]:
        previous_t = 0.0
        number = 0
        while True:
            raw = stream.readline(MAX_LINE_BYTES + 1)  # a longer line is refused unread, however long it is
            if not raw:
                break
            number += 1
            try:
                entry = _parse(raw)
            except _Problem as problem:
                raise self._error(number, str(problem)) from None
            except ValueError as error:  # also a line that is not UTF-8
                if raw.endswith(b"\n"):
                    raise self._error(number, f"not a JSON line ({_json_problem(error)})") from None
                if number == 1:
                    raise self._error(number, "the format line is cut short: nothing was recorded") from None
                self.cut_short = True  # the last line, cut short while it was written
                return
            try:
                if number == 1:
                    _header(entry)
                elif isinstance(entry, dict) and entry.keys() == {"dropped"}:
                    yield _whole(entry["dropped"], "dropped", 1, 2**63)
                elif isinstance(entry, dict):
                    report = _report(entry, previous_t)
                    previous_t = report.t
                    yield report
                else:
                    raise _Problem(f"a line must be a JSON object, not {json.dumps(entry)[:40]}")
            except _Problem as problem:
                raise self._error(number, str(problem)) from None
        if number == 0:
            raise self._error(1, "the file is empty: a recording starts with its format line")

    def _error(self, line: int, problem: str) -> RecordingFormatError:
        return RecordingFormatError(self.path, line, problem)


class Summary(NamedTuple):
    """What a check of the whole file found."""

    reports: int
    dropped: int
    duration: float  # the last report's t


def check_recording(path: PathLike) -> Summary:
    """Reads the whole file without keeping it; ``RecordingFormatError`` at its first bad line."""
    reports = dropped = 0
    last: Optional[RecordedReport] = None
    for entry in RecordingReader(path).entries():
        if isinstance(entry, int):
            dropped += entry
        else:
            reports += 1
            last = entry
    return Summary(reports, dropped, last.t if last is not None else 0.0)


def read_recording(path: PathLike) -> Recording:
    """The reports of a recording file, checked line by line (``RecordingFormatError``
    names the first bad line); a last line cut short is left out."""
    reports: List[Report] = []
    dropped = 0
    previous: Optional[Report] = None
    reader = RecordingReader(path)
    for entry in reader.entries():
        if isinstance(entry, int):
            dropped += entry
            continue
        keys = tuple(_as_key(key) for key in entry.keys)
        report = Report(entry.buttons, entry.x, entry.y, entry.wheel, entry.modifiers, keys, time=entry.t)
        previous = report.since(previous)
        reports.append(previous)
    return Recording(reports, dropped, reader.cut_short)
