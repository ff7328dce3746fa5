"""A recording file made by ``tavro`` (``Recorder``, ``tavro record``), as a schedule to play.

The file is read with ``tavro``'s own reader, imported only here, so that
the box process itself needs nothing but the standard library: the handle
(or the command line) reads the file and hands the box the schedule.
"""

from __future__ import annotations

import os
from array import array
from typing import Union

from .player import Schedule
from .physical_report import encode_report


def schedule_from_recording(path: Union[str, "os.PathLike[str]"]) -> Schedule:
    """Every report of the recording with its time; the file is checked whole first (``ValueError``
    naming the first bad line, ``OSError`` when it cannot be read)."""
    from tavro.recording.file import RecordingReader

    times = array("d")
    reports = bytearray()
    for entry in RecordingReader(path).entries():
        if isinstance(entry, int):
            continue  # reports the recorder lost: nothing to play
        times.append(entry.t)
        reports += encode_report(entry.buttons, entry.x, entry.y, entry.wheel, entry.modifiers, entry.keys)
    return Schedule(times, bytes(reports))
